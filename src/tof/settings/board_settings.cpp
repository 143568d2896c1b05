/*
 * Builds the default per-board tables: fifty readout-board channel masks and twenty RAT tables of
 * preamp biases and LTB thresholds, keyed by padded names.
 */
#include "tof/settings/board_settings.hpp"

namespace tk {

namespace {
// "RB" or "RAT" and the id in two digits.
std::string board_key(const char* prefix, int id) {
  std::string n = std::to_string(id);
  // Pads only to two digits: 7 gives "RB07", 12 gives "RB12", and 100 stays "RB100".
  return prefix + (n.size() < 2 ? "0" + n : n);
}

template <class V>
std::unordered_map<std::string, V> per_rat(const V& value) {
  std::unordered_map<std::string, V> m;
  for (int id = 1; id <= 20; ++id) m.emplace(board_key("RAT", id), value);
  return m;
}
}  // namespace

std::unordered_map<std::string, std::array<bool, 9>> default_rb_channel_mask() {
  std::unordered_map<std::string, std::array<bool, 9>> m;
  std::array<bool, 9> all_on;
  all_on.fill(true);
  for (int id = 1; id <= 50; ++id) m.emplace(board_key("RB", id), all_on);
  return m;
}

std::unordered_map<std::string, std::array<float, 16>> default_rat_preamp_biases() {
  std::array<float, 16> bias;
  bias.fill(58.0f);
  return per_rat(bias);
}

std::unordered_map<std::string, std::array<float, 3>> default_rat_ltb_thresholds() {
  return per_rat(std::array<float, 3>{40.0f, 32.0f, 375.0f});
}

}  // namespace tk
