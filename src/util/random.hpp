#pragma once
// The per-thread random generator behind every `from_random` constructor.
// Seeded once per thread from the operating system's randomness.
#include <cstdint>
#include <random>

namespace tk::rnd {

inline std::mt19937& generator() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

// One uniform 32-bit draw.
inline uint32_t u32() { return static_cast<uint32_t>(generator()()); }
inline uint64_t u64() { return (uint64_t(u32()) << 32) | u32(); }
inline uint16_t u16() { return static_cast<uint16_t>(u32()); }
inline uint8_t u8() { return static_cast<uint8_t>(u32()); }
inline bool coin() { return (u32() >> 31) != 0; }

// Uniform in [0, 1): the top 24 bits of one 32-bit draw times 2^-24.
inline float unit_f32() { return static_cast<float>(u32() >> 8) * 0x1.0p-24f; }

// Uniform integer in [lo, hi] (inclusive).
// (Drawn as 64-bit: the standard distribution refuses 8-bit types.)
template <class I>
inline I uniform(I lo, I hi) {
  return static_cast<I>(std::uniform_int_distribution<int64_t>{int64_t(lo), int64_t(hi)}(generator()));
}

}  // namespace tk::rnd
