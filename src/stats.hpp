#pragma once
// Probability densities for fits and plots.
#include <span>
#include <vector>

#include "errors.hpp"

namespace tk {

// Gamma density with shape k and rate beta at every x, computed in double
// and rounded to float.  Invalid parameters (k or beta not positive, both
// infinite) are an InternalError naming the failed condition.
Result<std::vector<float>, InternalError> gamma_pdf(std::span<const float> xs, double shape, double rate);

}  // namespace tk
