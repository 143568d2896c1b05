#include "stats.hpp"

#include <cmath>
#include <limits>

#include "util/narrow.hpp"

namespace tk {

namespace {

// Above this shape the density is evaluated through its logarithm: the
// direct product of beta^k and x^(k-1) overflows long before the density does.
constexpr double kLogFormShape = 160.0;

double gamma_density(double x, double k, double beta) {
  if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  if (x < 0.0 || std::isinf(x)) return 0.0;
  if (x == 0.0) {
    if (k < 1.0) return std::numeric_limits<double>::infinity();
    return k == 1.0 ? beta : 0.0;
  }
  auto log_form = [&] { return std::exp(k * std::log(beta) + (k - 1.0) * std::log(x) - beta * x - std::lgamma(k)); };
  if (k > kLogFormShape) return log_form();
  const double direct = std::pow(beta, k) * std::pow(x, k - 1.0) * std::exp(-beta * x) / std::tgamma(k);
  // Intermediate overflow or underflow of the product: the logarithm keeps it.
  if (!std::isfinite(direct) || direct == 0.0) return log_form();
  return direct;
}

}  // namespace

Result<std::vector<float>, InternalError> gamma_pdf(std::span<const float> xs, double shape, double rate) {
  if (!(shape > 0.0)) return unexpected(InternalError{"Gamma density: the shape must be greater than 0"});
  if (!(rate > 0.0)) return unexpected(InternalError{"Gamma density: the rate must be greater than 0"});
  if (std::isinf(shape) && std::isinf(rate))
    return unexpected(InternalError{"Gamma density: shape and rate must not both be infinite"});
  std::vector<float> out;
  out.reserve(xs.size());
  for (float x : xs) out.push_back(nearest_float(gamma_density(double(x), shape, rate)));
  return out;
}

}  // namespace tk
