#pragma once
// The per-thread random generator behind every `from_random` constructor,
// seeded once per thread from the operating system (std::random_device reads
// the kernel's generator).  `seed_rng` makes the calling thread's sequence
// reproducible for tests.  Not for anything that must be unpredictable.
#include <cstdint>
#include <random>

#include "util/enum_table.hpp"

namespace tk {

inline std::mt19937_64& rng() {
  thread_local std::mt19937_64 gen{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  return gen;
}

// Restart the calling thread's sequence from `seed`; other threads keep theirs.
inline void seed_rng(uint64_t seed) { rng().seed(seed); }

// Uniform over the whole range of an unsigned integer type.
template <class U>
U random_uint() {
  return static_cast<U>(rng()());
}

// Uniform in [lo, hi] (both included).
inline uint64_t random_range(uint64_t lo, uint64_t hi) {
  return std::uniform_int_distribution<uint64_t>(lo, hi)(rng());
}

inline bool random_bool() { return (rng()() & 1u) != 0; }

// Uniform in [0, 1) with 24 random bits, exact in single precision.
inline float random_unit_float() { return static_cast<float>(rng()() >> 40) * 0x1p-24f; }

// One of the values of an enumeration's table, each equally likely.
template <TableEnum E>
E random_enum() {
  constexpr auto& entries = EnumTraits<E>::entries;
  return entries[random_range(0, entries.size() - 1)].value;
}

}  // namespace tk
