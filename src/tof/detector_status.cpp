/*
 * Converts the ten channel-status words between the struct, a ten-word array, the 44-byte wire
 * form and text. words() and from_words() fix the one field order that every other routine here
 * goes through, so encoding, decoding, random filling and printing all agree on which word is
 * which.
 */
#include "tof/detector_status.hpp"

#include "io/serialization.hpp"
#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

std::array<uint32_t, 10> TofDetectorStatus::words() const {
  return {channels000_031, channels032_063, channels064_095, channels096_127, channels128_159,
          channels160_191, channels192_223, channels224_255, channels256_297, channels298_319};
}

TofDetectorStatus TofDetectorStatus::from_words(const std::array<uint32_t, 10>& w) {
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]};
}

// Delegates to decode_fixed, which is given this type and the stream position; decode_fields below
// reads the ten words in words() order.
Result<TofDetectorStatus> TofDetectorStatus::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<TofDetectorStatus>(stream, pos);
}

// The ten words are read in turn; the first failing parse returns its error and no record is
// built.
Result<TofDetectorStatus> TofDetectorStatus::decode_fields(ByteView stream, size_t& pos) {
  std::array<uint32_t, 10> w{};
  for (auto& x : w) {
    auto v = parse_u32(stream, pos);
    if (!v) return unexpected(v.error());
    x = *v;
  }
  return from_words(w);
}

// Head, the ten words in words() order, then tail: 2 + 10 × 4 + 2 = 44 bytes, which matches SIZE,
// so reserve() covers the whole buffer.
Bytes TofDetectorStatus::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  for (uint32_t w : words()) put_u32(out, w);
  put_u16(out, TAIL);
  return out;
}

TofDetectorStatus TofDetectorStatus::from_random() {
  std::array<uint32_t, 10> w{};
  for (auto& x : w) x = random_uint<uint32_t>();
  return from_words(w);
}

std::string display(const TofDetectorStatus& s) {
  static constexpr std::array<std::string_view, 10> labels{
      "000 - 031", "032 - 063", "064 - 095", "096 - 127", "128 - 159",
      "160 - 191", "192 - 223", "224 - 255", "256 - 297", "298 - 319"};
  std::string out = "<TofDetectorStatus";
  auto w = s.words();
  // Each word is printed in hex on its own line, under the label at the same index.
  for (size_t i = 0; i < w.size(); ++i) out += "\n Ch " + std::string(labels[i]) + " " + hex_text(w[i]);
  return out + ">";
}

}  // namespace tk
