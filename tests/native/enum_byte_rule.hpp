#pragma once
// Checks an enumeration's from-byte rule over the whole byte range: every
// defined byte gives its table value, every other byte the fallback.
#include <gtest/gtest.h>

#include "util/enum_table.hpp"

template <class E>
void expect_byte_rule() {
  for (int b = 0; b < 256; ++b) {
    bool defined = false;
    for (const auto& e : tk::EnumTraits<E>::entries) defined |= (tk::to_u8(e.value) == b);
    E v = tk::enum_from_u8<E>(uint8_t(b));
    if (defined)
      EXPECT_EQ(tk::to_u8(v), b) << tk::EnumTraits<E>::class_name << " byte " << b;
    else
      EXPECT_EQ(v, tk::EnumTraits<E>::fallback) << tk::EnumTraits<E>::class_name << " byte " << b;
  }
}
