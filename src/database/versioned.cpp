/*
 * Gives each of the five versioned record types its three loaders through one macro, each
 * forwarding to the shared db templates, and evaluates a tracker strip's piecewise transfer
 * function.
 */
#include "database/versioned.hpp"

namespace tk {

#define TK_VERSIONED_OPERATIONS(K)                                                                         \
  std::optional<std::vector<K>> K::all() { return db::versioned_all<K>(); }                                \
  Result<std::vector<std::string>, db::NamesError> K::all_names() { return db::versioned_all_names<K>(); } \
  Result<K::Map, db::ConnectionError> K::as_dict_by_name(std::string_view name) {                          \
    return db::versioned_as_dict_by_name<K>(name);                                                         \
  }

TK_VERSIONED_OPERATIONS(TrackerStripMask)
TK_VERSIONED_OPERATIONS(TrackerStripPedestal)
TK_VERSIONED_OPERATIONS(TrackerStripCmnNoise)
TK_VERSIONED_OPERATIONS(TrackerStripTransferFunction)
TK_VERSIONED_OPERATIONS(TofPaddleTimingConstant)

#undef TK_VERSIONED_OPERATIONS

float TrackerStripTransferFunction::transfer_fn(float adc) const {
  const float x = adc;
  // Values above 1600 only produce a warning; evaluation goes on and ends at the final return.
  if (x > 1600.0f)
    log::warn(db::kLogTarget, "ADC value larger than 1600! {}. Transfer fn not defined beyond 1600.", x);
  const float x2 = x * x;
  const float x3 = x * x2;
  // Branches are tried in rising order, so a boundary value takes the lower piece: 500 uses the B
  // cubic, 500.5 the C cubic.
  if (x <= 190.0f) return (pol_a2_0 + pol_a2_1 * x) + pol_a2_2 * x2;
  if (x <= 500.0f) return ((pol_b3_0 + pol_b3_1 * x) + pol_b3_2 * x2) + pol_b3_3 * x3;
  if (x <= 900.0f) return ((pol_c3_0 + pol_c3_1 * x) + pol_c3_2 * x2) + pol_c3_3 * x3;
  if (x <= 1600.0f) return ((pol_d3_0 + pol_d3_1 * x) + pol_d3_2 * x2) + pol_d3_3 * x3;
  return 0.0f;  // above 1600, or not a number
}

}  // namespace tk
