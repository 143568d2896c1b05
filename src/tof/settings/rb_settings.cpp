/*
 * Fills the default strategy map with forty boards, each smart, keyed by unpadded decimal text
 * such as "7".
 */
#include "tof/settings/rb_settings.hpp"

namespace tk {

RBBufferStrategyMap default_rb_buff_strategy() {
  RBBufferStrategyMap m;
  auto add = [&](int from, int to) {
    for (int id = from; id <= to; ++id) m.emplace(std::to_string(id), RBBufferStrategy::smart());
  };
  add(1, 9);
  add(11, 36);
  add(39, 42);
  add(46, 46);
  return m;
}

}  // namespace tk
