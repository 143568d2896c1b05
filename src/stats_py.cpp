// Module function of `stats`: the Gamma density over a numpy float32 array.
#include "python/bind.hpp"
#include "python/numpy.hpp"
#include "stats.hpp"

namespace py = tk::py;

namespace {

// `scale` enters the density as its rate.
std::vector<float> gamma_pdf_py(const py::Array1D<float>& xs, double shape, double scale) {
  auto r = tk::gamma_pdf(xs.data, shape, scale);
  if (!r) throw py::InternalError(r.error().message);
  return std::move(*r);
}

}  // namespace

TK_PY_FUNCTIONS(stats, py::function<&gamma_pdf_py>("gamma_pdf", "(xs, shape, scale)", nullptr));
