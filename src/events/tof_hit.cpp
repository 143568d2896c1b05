/*
 * Reads and writes the wire form of one paddle hit and computes the quantities derived from it.
 * Decoding first tries decode_plain, a fixed-offset check for a 44-byte hit exactly at pos. Only
 * when that fails does from_bytestream search for the head and tail markers, then choose the older
 * 30-byte form or the 44-byte form via decode_fixed and decode_fields. append_to writes the
 * 44-byte form little-endian at the same offsets the decoders read. The derived getters all use
 * paddle_len, so they yield NaN until set_paddle or set_paddle_geometry replaces its NaN default.
 */
#include "events/tof_hit.hpp"

#include <bit>
#include <cstddef>
#include <cstring>

#include "io/serialization.hpp"
#include "log.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"

namespace tk {

namespace {
// Log target used by every error line in this file.
constexpr std::string_view kTarget = "tarvik_core::events::tof_hit";

// Keeps the two bytes as raw half bits with no float conversion, so NaN payloads survive decoding.
inline Half half_at(const uint8_t* p) { return Half::from_bits(load_u16(p)); }

// The fields shared by both forms; `p` points at the head.
void read_common(TofHit& h, const uint8_t* p) {
  // Offsets are counted from the head: bytes 0-1 are the head, 2 the paddle id, 3-22 ten halves,
  // 23 the version byte, and 24-27 the two baseline_b halves. The older form places its tail at
  // 28.
  h.paddle_id = p[2];
  h.time_a = half_at(p + 3);
  h.time_b = half_at(p + 5);
  h.peak_a = half_at(p + 7);
  h.peak_b = half_at(p + 9);
  h.charge_a = half_at(p + 11);
  h.charge_b = half_at(p + 13);
  h.TOT_low_a = half_at(p + 15);
  h.baseline_a = half_at(p + 17);
  h.baseline_a_rms = half_at(p + 19);
  h.phase = half_at(p + 21);
  // This version byte sits between the two runs of halves, which is why the little-endian copy in
  // decode_plain is split at offset 23.
  h.version = protocol_version_from_u8(p[23]);
  h.baseline_b = half_at(p + 24);
  h.baseline_b_rms = half_at(p + 26);
}

// These asserts guard the memcpy in decode_plain. time_a through phase must be ten adjacent halves
// (18 + 2 = 20 bytes), and baseline_b through TOT_slp_high_b nine adjacent halves (16 + 2 = 18
// bytes).
static_assert(sizeof(Half) == 2);
static_assert(offsetof(TofHit, phase) - offsetof(TofHit, time_a) == 18);
static_assert(offsetof(TofHit, TOT_slp_high_b) - offsetof(TofHit, baseline_b) == 16);

// Compares float bit patterns, so two NaNs with the same bits are equal while 0.0 and -0.0 are
// not.
inline bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
}  // namespace

// pos arrives just past the head, so p steps back 2 to the head and uses head-relative offsets.
// pos += 42 then moves from byte 2 to byte 44, past the tail, which this function does not compare
// itself.
Result<TofHit> TofHit::decode_fields(ByteView stream, size_t& pos) {
  const uint8_t* p = stream.data() + pos - 2;
  TofHit h;
  read_common(h, p);
  h.TOT_low_b = half_at(p + 28);
  h.TOT_high_a = half_at(p + 30);
  h.TOT_high_b = half_at(p + 32);
  h.TOT_slp_low_a = half_at(p + 34);
  h.TOT_slp_low_b = half_at(p + 36);
  h.TOT_slp_high_a = half_at(p + 38);
  h.TOT_slp_high_b = half_at(p + 40);
  pos += 42;
  return h;
}

bool TofHit::decode_plain(ByteView stream, size_t& pos, TofHit& out) {
  // pos is tested against the size first, so the subtraction cannot wrap around when pos lies
  // beyond the stream.
  if (pos > stream.size() || stream.size() - pos < SIZE) return false;
  const uint8_t* p = stream.data() + pos;
  if (load_u16(p) != HEAD || load_u16(p + 42) != TAIL) return false;
  // A 0x0F0F between offset 28 and the tail would be taken for the tail.
  // Every pair starting at 28..41 holds one of the odd bytes 29..41, so
  // the pairs need a look only when one of those is 0x0F.
  bool maybe = false;
  for (unsigned k = 29; k <= 41; k += 2) maybe |= p[k] == 0x0F;
  // Example: a lone 0x0F at byte 41 already rejects the fast path, because the pair (41, 42) joins
  // it with the first tail byte, which is also 0x0F.
  if (maybe)
    for (unsigned k = 28; k < 42; ++k)
      if (p[k] == 0x0F && p[k + 1] == 0x0F) return false;
  // Resets every field, so the non-wire ones (paddle_len, coordinates, cable times) start at their
  // defaults rather than whatever out held.
  out = TofHit{};
  out.paddle_id = p[2];
  out.version = protocol_version_from_u8(p[23]);
  // The wire is little-endian, so only on a little-endian host do the bytes already match the Half
  // layout. A big-endian host goes field by field through half_at.
  if constexpr (std::endian::native == std::endian::little) {
    // The half fields lie in wire order without gaps (checked below).
    std::memcpy(&out.time_a, p + 3, 20);
    std::memcpy(&out.baseline_b, p + 24, 18);
  } else {
    read_common(out, p);
    out.TOT_low_b = half_at(p + 28);
    out.TOT_high_a = half_at(p + 30);
    out.TOT_high_b = half_at(p + 32);
    out.TOT_slp_low_a = half_at(p + 34);
    out.TOT_slp_low_b = half_at(p + 36);
    out.TOT_slp_high_a = half_at(p + 38);
    out.TOT_slp_high_b = half_at(p + 40);
  }
  // Advanced only on success, which keeps the promise that a false return leaves pos unchanged.
  pos += SIZE;
  return true;
}

// The block limits the scratch hit to the fast path. When decode_plain declines, pos is still
// unchanged for the searches below.
Result<TofHit> TofHit::from_bytestream(ByteView stream, size_t& pos) {
  {
    TofHit hit;
    if (decode_plain(stream, pos, hit)) return hit;
  }
  auto head = search_for_u16(HEAD, stream, pos);
  if (!head) return unexpected(head.error());
  // The tail search starts 28 bytes past pos, the earliest place the older form's tail can be.
  auto tail = search_for_u16(TAIL, stream, pos + 28);
  if (!tail) return unexpected(tail.error());
  // Example: head found at 100 and tail at 128 selects the older 30-byte form. A tail at 142
  // (difference 42) falls through to decode_fixed.
  if (*tail - *head == 28) {
    // The older form. Note that a 44-byte hit whose TOT_low_b pattern is
    // 0x0F0F reads as this form too; stored files depend on that rule.
    const size_t start = pos;
    uint16_t h16 = load_u16(stream.data() + start);
    pos = start + 2;
    // The older branch reads the head at pos itself, not where the search found it. If pos does
    // not hold HEAD, it returns HeadInvalid with pos moved by 2.
    if (h16 != HEAD) {
      log::error(kTarget, "Decoding of HEAD failed! Got {} instead!", h16);
      return unexpected(SerializationError::HeadInvalid);
    }
    // Here the head is at `start`, so the tail found at start + 28 bounds
    // every read below.
    const uint8_t* p = stream.data() + start;
    TofHit hit;
    read_common(hit, p);
    uint16_t t16 = load_u16(p + 28);
    // pos is moved past the 30 bytes before the tail check, so even a TailInvalid result leaves
    // pos at start + 30.
    pos = start + SIZE_OLD;
    if (t16 != TAIL) {
      log::error(kTarget, "Decoding of TAIL failed for version {} ! Got {}", display(hit.version), t16);
      return unexpected(SerializationError::TailInvalid);
    }
    return hit;
  }
  // Every case other than a 28-byte head-to-tail gap is handed to decode_fixed, which the header
  // pairs with decode_fields.
  return decode_fixed<TofHit>(stream, pos);
}

void TofHit::append_to(Bytes& out) const {
  const size_t n = out.size();
  // Grows the buffer once and writes in place, so earlier contents of out stay and the hit is
  // appended after them.
  out.resize(n + SIZE);
  uint8_t* p = out.data() + n;
  // Low byte first, matching the little-endian order the decoders expect.
  auto put16 = [&](size_t off, uint16_t v) {
    p[off] = uint8_t(v);
    p[off + 1] = uint8_t(v >> 8);
  };
  put16(0, HEAD);
  p[2] = paddle_id;
  put16(3, time_a.bits);
  put16(5, time_b.bits);
  put16(7, peak_a.bits);
  put16(9, peak_b.bits);
  put16(11, charge_a.bits);
  put16(13, charge_b.bits);
  put16(15, TOT_low_a.bits);
  put16(17, baseline_a.bits);
  put16(19, baseline_a_rms.bits);
  put16(21, phase.bits);
  // The version byte at 23 splits the halves, mirroring read_common.
  p[23] = to_u8(version);
  put16(24, baseline_b.bits);
  put16(26, baseline_b_rms.bits);
  put16(28, TOT_low_b.bits);
  put16(30, TOT_high_a.bits);
  put16(32, TOT_high_b.bits);
  put16(34, TOT_slp_low_a.bits);
  put16(36, TOT_slp_low_b.bits);
  put16(38, TOT_slp_high_a.bits);
  put16(40, TOT_slp_high_b.bits);
  put16(42, TAIL);
}

Bytes TofHit::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  append_to(out);
  return out;
}

float TofHit::get_t0_uncorrected() const {
  // Computes ((time_a + time_b) - paddle_len/154) / 2. Example: times 10 and 12 with paddle_len
  // 1540 give (22 - 10) * 0.5 = 6.
  return ((get_time_a() + get_time_b()) + paddle_len / -154.0f) * 0.5f;
}

// Computes (time_a - t0_uncorrected) * 154, measured from side A. Example: time_a 10 and t0 6 give
// 4 * 154 = 616.
float TofHit::get_pos() const { return ((get_time_a() - get_t0_uncorrected()) * 15.4f) * 10.0f; }

// The mean of the two peak heights scaled by 0.037609328. Example: peaks 100 and 60 give 160 *
// 0.037609328 * 0.5 ≈ 3.009.
float TofHit::get_edep() const { return ((get_peak_a() + get_peak_b()) * 0.037609328f) * 0.5f; }

float TofHit::get_edep_att() const {
  const float L = paddle_len * 0.5f;
  const float p = get_pos();
  // Attenuation along the paddle; f(0) is close to 1 (the divisor is the
  // single-precision value 205764722688, about exp(26.05)).
  auto f = [](float d) { return std::exp((d * -0.00126f + 3.9f) + 22.15f) / 2.0576472e11f; };
  const float fA = f(L - p);
  const float fB = f(p + L);
  // peak_b is divided by the factor for L - p and peak_a by the factor for p + L, then the sum is
  // scaled by 0.0159 and halved.
  return ((get_peak_b() / fA + get_peak_a() / fB) * 0.0159f) * 0.5f;
}

bool TofHit::obeys_causality() const {
  // Both tests must hold, and any NaN input makes a comparison false, so a hit without paddle_len
  // never obeys causality. Example: paddle_len 1540 allows |time_a - time_b| < 10; times 10 and 12
  // give t0 6 > 0, so the result is true.
  return (paddle_len / 154.0f > std::fabs(get_time_a() - get_time_b())) && (get_t0_uncorrected() > 0.0f);
}

// Example: a phase of 1.0 gives 1e9 / 125663712 ≈ 7.96.
float TofHit::get_phase_delay() const { return (get_phase() / 125663712.0f) * 1e9f; }

float TofHit::distance(const TofHit& o) const {
  // The coordinates are NaN by default, so the distance is NaN until set_paddle_geometry has
  // placed both hits.
  const float dx = x - o.x, dy = y - o.y, dz = z - o.z;
  return std::sqrt(((dx * dx) + (dy * dy)) + (dz * dz));
}

void TofHit::set_paddle_geometry(const TofPaddle& pd) {
  coax_cbl_time = pd.coax_cable_time;
  hart_cbl_time = pd.harting_cable_time;
  // paddle_len must be set before get_pos runs, since the position depends on it through
  // t0_uncorrected.
  paddle_len = pd.length * 10.0f;
  const float p = get_pos();
  const float dx = pd.global_pos_x_l0_B - pd.global_pos_x_l0_A;
  const float dy = pd.global_pos_y_l0_B - pd.global_pos_y_l0_A;
  const float dz = pd.global_pos_z_l0_B - pd.global_pos_z_l0_A;
  // The normalised A-to-B direction of the paddle is scaled by the position, and the A-end
  // position in cm is converted to mm as the origin.
  const float n = std::sqrt(((dx * dx) + (dy * dy)) + (dz * dz));
  x = p * (dx / n) + pd.global_pos_x_l0_A * 10.0f;
  y = p * (dy / n) + pd.global_pos_y_l0_A * 10.0f;
  z = (dz / n) * p + pd.global_pos_z_l0_A * 10.0f;
}

int16_t TofHit::phase_rotations() const {
  float o = get_phase();
  // An infinite phase would never leave the loops below, and a NaN would skip them, so both
  // non-finite cases return 0 here.
  if (!std::isfinite(o)) return 0;
  constexpr float kQuarter = 1.5707964f;
  int count = 0;
  // Example: phase -1.0 goes up twice to 2.1416 (count 2), then down once to 0.5708, so the count
  // is 1. Phase 4.0 comes down twice to 0.858, so the count is -2.
  while (o < kQuarter) {
    o += kQuarter;
    ++count;
  }
  while (o > kQuarter) {
    o -= kQuarter;
    --count;
  }
  return static_cast<int16_t>(count);
}

bool operator==(const TofHit& a, const TofHit& b) {
  // Float fields compare bit for bit via same_bits, Half fields through Half's own operator, and
  // every field, including valid, takes part.
  return same_bits(a.paddle_len, b.paddle_len) && same_bits(a.timing_offset, b.timing_offset) &&
         same_bits(a.coax_cbl_time, b.coax_cbl_time) && same_bits(a.hart_cbl_time, b.hart_cbl_time) &&
         same_bits(a.event_t0, b.event_t0) && same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z) &&
         a.time_a == b.time_a && a.time_b == b.time_b && a.peak_a == b.peak_a && a.peak_b == b.peak_b &&
         a.charge_a == b.charge_a && a.charge_b == b.charge_b && a.baseline_a == b.baseline_a &&
         a.baseline_a_rms == b.baseline_a_rms && a.baseline_b == b.baseline_b &&
         a.baseline_b_rms == b.baseline_b_rms && a.phase == b.phase && a.TOT_low_a == b.TOT_low_a &&
         a.TOT_low_b == b.TOT_low_b && a.TOT_high_a == b.TOT_high_a && a.TOT_high_b == b.TOT_high_b &&
         a.TOT_slp_low_a == b.TOT_slp_low_a && a.TOT_slp_low_b == b.TOT_slp_low_b &&
         a.TOT_slp_high_a == b.TOT_slp_high_a && a.TOT_slp_high_b == b.TOT_slp_high_b &&
         a.paddle_id == b.paddle_id && a.version == b.version && a.valid == b.valid;
}

std::string display(const TofHit& h) {
  auto f2 = [](float v) { return fixed_text(v, 2); };
  std::string s;
  s.reserve(1024);
  s += "<TofHit (version : " + display(h.version) + "):\n  Paddle ID       " + std::to_string(h.paddle_id);
  s += "\n  Peak:\n    LE Time A/B   " + f2(h.get_time_a()) + " " + f2(h.get_time_b());
  s += "   \n    Height  A/B   " + f2(h.get_peak_a()) + " " + f2(h.get_peak_b());
  s += "\n    Charge  A/B   " + f2(h.get_charge_a()) + " " + f2(h.get_charge_b());
  s += "\n  ** time over threshold information\n    Lo TOT A/B    " + f2(h.get_TOT_low_a()) + " " +
       f2(h.get_TOT_low_b());
  s += "\n    Hi TOT A/B    " + f2(h.get_TOT_high_a()) + " " + f2(h.get_TOT_high_b());
  s += "\n    Lo Slope A/B  " + f2(h.get_TOT_slp_low_a()) + " " + f2(h.get_TOT_slp_low_b());
  s += "\n    Hi Slope A/B  " + f2(h.get_TOT_slp_high_a()) + " " + f2(h.get_TOT_slp_high_b());
  // The marker appears only for a length of exactly 0.0. A hit whose paddle_len still holds the
  // NaN default prints its length without the marker.
  s += std::string("\n  ** paddle ") + (h.paddle_len == 0.0f ? "NOT SET!" : "") + " ** \n    Length        " +
       f2(h.paddle_len);
  s += "\n    Timing offset " + f2(h.timing_offset) + " (ns)\n    Coax cbl time " + f2(h.coax_cbl_time) +
       "\n    Hart cbl time " + f2(h.hart_cbl_time);
  s += "\n  ** reconstructed interaction\n    energy_dep    " + f2(h.get_edep()) + "   \n    edep_att      " +
       f2(h.get_edep_att()) + "\n    pos_across    " + f2(h.get_pos()) + "   \n    t0            " +
       f2(h.get_t0());
  s += "  \n    x, y, z       " + f2(h.x) + " " + f2(h.y) + " " + f2(h.z);
  // The phase is printed with four decimals, every other value with two.
  s += "\n  ** V1 variables\n    phase (ch9)   " + fixed_text(h.get_phase(), 4) + "\n      n phs ro    " +
       std::to_string(h.phase_rotations());
  s += "\n    baseline A/B  " + f2(h.get_baseline_a()) + " " + f2(h.get_baseline_b()) + "\n    bl. RMS  A/B  " +
       f2(h.get_baseline_a_rms()) + " " + f2(h.get_baseline_b_rms()) + ">";
  return s;
}

}  // namespace tk
