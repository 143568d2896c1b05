/*
 * Checks TofHit's byte form and derived values against fixed expectations. Encoding goes through
 * to_bytestream or append_to, and decoding through from_bytestream, which moves a position past
 * the record it read, or to where it gave up. The tests check that position as closely as the
 * fields. A record starts with F0 F0 and is either the 44-byte form or a 30-byte older form, each
 * ending in a 0x0F0F pair, and several tests pin how the reader chooses between them. Most derived
 * values need a paddle set first and are NaN before that.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "events/tof_hit.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"

using namespace tk;

namespace {

Half hf(float v) { return Half::from_float(v); }

// Measures the distance between two floats in units in the last place. The key maps each bit
// pattern to an integer that grows with the float's value. Negative patterns are reflected below
// zero, so -0.0f and +0.0f both map to 0, and neighbouring floats differ by 1 even across the sign
// boundary.
int64_t ulp_distance(float a, float b) {
  auto key = [](float v) {
    int32_t i = std::bit_cast<int32_t>(v);
    return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
  };
  return std::llabs(key(a) - key(b));
}

// A hit whose every half field holds a distinct pattern.
TofHit patterned_hit() {
  TofHit h;
  h.paddle_id = 77;
  h.version = ProtocolVersion::V3;
  Half* f[] = {&h.time_a,         &h.time_b,         &h.peak_a,         &h.peak_b,        &h.charge_a,
               &h.charge_b,       &h.baseline_a,     &h.baseline_a_rms, &h.baseline_b,    &h.baseline_b_rms,
               &h.phase,          &h.TOT_low_a,      &h.TOT_low_b,      &h.TOT_high_a,    &h.TOT_high_b,
               &h.TOT_slp_low_a,  &h.TOT_slp_low_b,  &h.TOT_slp_high_a, &h.TOT_slp_high_b};
  // The 19 fields get consecutive patterns from 0x3C01 up, so a decoder that swaps, shifts or
  // drops a field fails the equality checks.
  uint16_t v = 0x3C01;
  for (Half* p : f) *p = Half::from_bits(v++);
  return h;
}

// The 30-byte older form of a hit's first 28 bytes.
Bytes old_form(const TofHit& h) {
  Bytes b = h.to_bytestream();
  // Cutting at 28 drops TOT_low_b and the half fields after it. The 0x0F0F appended in their place
  // is the older form's tail.
  b.resize(28);
  put_u16(b, 0x0F0F);
  return b;
}

}  // namespace

TEST(TofHit, NewHitBytes) {
  TofHit h;
  // The default record is the F0 F0 head, 21 zero bytes, 0x40 at offset 23 (version V1, see
  // VersionByte), 18 zero bytes and the tail: 44 bytes.
  Bytes want = {0xF0, 0xF0, 0x00};
  want.insert(want.end(), 20, 0);
  want.push_back(0x40);
  want.insert(want.end(), 18, 0);
  want.push_back(0x0F);
  want.push_back(0x0F);
  EXPECT_EQ(h.to_bytestream(), want);
  size_t pos = 0;
  auto back = TofHit::from_bytestream(want, pos);
  ASSERT_TRUE(back);
  EXPECT_EQ(pos, 44u);
  EXPECT_EQ(*back, h);
  EXPECT_TRUE(std::isnan(back->x));
  EXPECT_EQ(back->timing_offset, 0.0f);
  EXPECT_TRUE(back->valid);
}

TEST(TofHit, RoundTripKeepsHalfPatterns) {
  TofHit h = patterned_hit();
  // NaN payloads, signed zero, infinity and a subnormal survive unchanged.
  h.time_a = Half::from_bits(0x7E01);
  h.time_b = Half::from_bits(0xFD55);
  h.peak_a = Half::from_bits(0x8000);
  h.peak_b = Half::from_bits(0x7C00);
  h.charge_a = Half::from_bits(0x0001);
  Bytes b = h.to_bytestream();
  ASSERT_EQ(b.size(), 44u);
  size_t pos = 0;
  auto back = TofHit::from_bytestream(b, pos);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
  EXPECT_EQ(back->time_a.bits, 0x7E01);
  // Re-encoding must give the same 44 bytes, so neither direction alters a half's bits.
  EXPECT_EQ(back->to_bytestream(), b);
}

TEST(TofHit, ConsecutiveHitsAndJunk) {
  TofHit a = patterned_hit(), b = TofHit{};
  b.paddle_id = 3;
  // Two junk bytes lead the stream. The reader skips them to the head, so the first hit ends at 2
  // + 44 = 46 and the second at 46 + 44 = 90.
  Bytes s = {0x00, 0x12};
  a.append_to(s);
  b.append_to(s);
  size_t pos = 0;
  auto ra = TofHit::from_bytestream(s, pos);
  ASSERT_TRUE(ra);
  EXPECT_EQ(pos, 46u);
  auto rb = TofHit::from_bytestream(s, pos);
  ASSERT_TRUE(rb);
  EXPECT_EQ(pos, 90u);
  EXPECT_EQ(*ra, a);
  EXPECT_EQ(*rb, b);
}

TEST(TofHit, OlderForm) {
  TofHit h = patterned_hit();
  Bytes b = old_form(h);
  size_t pos = 0;
  auto back = TofHit::from_bytestream(b, pos);
  ASSERT_TRUE(back);
  // Fields stored from offset 28 on are not in the 30-byte form and decode as zero halves. Fields
  // up to TOT_low_a keep their patterns.
  EXPECT_EQ(pos, 30u);
  TofHit want = h;
  want.TOT_low_b = want.TOT_high_a = want.TOT_high_b = Half{};
  want.TOT_slp_low_a = want.TOT_slp_low_b = want.TOT_slp_high_a = want.TOT_slp_high_b = Half{};
  EXPECT_EQ(*back, want);

  // One stray byte before: the older form must start exactly at pos.
  Bytes stray = {0x00};
  stray.insert(stray.end(), b.begin(), b.end());
  tk::testing::LogCapture logs;
  pos = 0;
  auto bad = TofHit::from_bytestream(stray, pos);
  EXPECT_EQ(bad.error(), SerializationError::HeadInvalid);
  EXPECT_EQ(pos, 2u);
  auto lines = logs.messages(log::Level::Error);
  ASSERT_EQ(lines.size(), 1u);
  // 61440 is 0xF000, the stray 0x00 and the first 0xF0 read as the head at pos 0. The reader fails
  // there rather than finding the record one byte later.
  EXPECT_EQ(lines[0], "Decoding of HEAD failed! Got 61440 instead!");
  EXPECT_EQ(logs.all()[0].target, "tarvik_core::events::tof_hit");
}

TEST(TofHit, TotLowBOf0F0FReadsAsOlderForm) {
  // The wire form is ambiguous: a 44-byte hit whose TOT_low_b pattern is
  // 0x0F0F looks like a 30-byte hit.  Stored files were read this way, so
  // the reader keeps doing it.
  TofHit h = patterned_hit();
  h.TOT_low_b = Half::from_bits(0x0F0F);
  Bytes b = h.to_bytestream();
  size_t pos = 0;
  // TOT_low_b occupies offset 28, so its 0x0F0F becomes the older form's tail. Decoding then stops
  // at 30, fields from TOT_low_b on read as zero, and earlier ones such as phase survive.
  auto back = TofHit::from_bytestream(b, pos);
  ASSERT_TRUE(back);
  EXPECT_EQ(pos, 30u);
  EXPECT_EQ(back->TOT_low_b.bits, 0);
  EXPECT_EQ(back->TOT_high_a.bits, 0);
  EXPECT_EQ(back->phase, h.phase);
}

TEST(TofHit, DecodeErrors) {
  Bytes full = TofHit{}.to_bytestream();
  struct Case {
    const char* name;
    Bytes bytes;
    SerializationError err;
    size_t pos_after;  // SIZE_MAX: unchecked
  };
  // Twenty-nine bytes is one short of the 30-byte minimum, and the 43-byte cut loses the last tail
  // byte. Late moves the tail from offset 42 to 44, which the reader reports as a wrong size,
  // leaving pos at 2. Fifty zero bytes hold no head.
  Bytes short_stream = {0xF0, 0xF0};
  short_stream.resize(29, 0);
  Bytes cut(full.begin(), full.end() - 1);
  Bytes late(full.begin(), full.end() - 2);
  put_u16(late, 0);
  put_u16(late, 0x0F0F);
  const Case cases[] = {
      {"shorter than pos + 30", short_stream, SerializationError::StreamTooShort, 0},
      {"cut to 43 bytes", cut, SerializationError::ValueNotFound, 0},
      {"tail two bytes late", late, SerializationError::WrongByteSize, 2},
      {"no head at all", Bytes(50, 0), SerializationError::ValueNotFound, 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    auto r = TofHit::from_bytestream(c.bytes, pos);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.err) << c.name;
    if (c.pos_after != SIZE_MAX) {
      EXPECT_EQ(pos, c.pos_after) << c.name;
    }
  }
}

TEST(TofHit, VersionByte) {
  struct Case {
    uint8_t byte;
    ProtocolVersion v;
  };
  const Case cases[] = {{0x00, ProtocolVersion::Unknown},
                        {0x41, ProtocolVersion::Unknown},
                        {0xFF, ProtocolVersion::Unknown},
                        {0x40, ProtocolVersion::V1},
                        {0x80, ProtocolVersion::V2},
                        {0xC0, ProtocolVersion::V3}};
  for (const auto& c : cases) {
    Bytes b = TofHit{}.to_bytestream();
    // Only the exact bytes 0x40, 0x80 and 0xC0 name a version, so 0x41 is Unknown. An unknown
    // version does not fail the decode.
    b[23] = c.byte;
    size_t pos = 0;
    auto h = TofHit::from_bytestream(b, pos);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, c.v) << int(c.byte);
  }
}

TEST(TofHit, DerivedValues) {
  TofHit h;
  h.time_a = hf(10.0f);
  h.time_b = hf(14.0f);
  h.peak_a = hf(100.0f);
  h.peak_b = hf(60.0f);
  h.phase = hf(1.0f);
  h.set_paddle(1800.0f, 3.0f, 5.5f);
  // Bit patterns of the single-precision results.
  EXPECT_EQ(std::bit_cast<uint32_t>(h.get_t0_uncorrected()), 0x40c4fcadu);  // 6.155844
  EXPECT_EQ(h.get_pos(), 592.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(h.get_edep()), 0x40408f4cu);  // 3.0087461
  EXPECT_EQ(std::bit_cast<uint32_t>(h.get_phase_delay()), 0x40fea5dcu);  // 7.9577465
  // The times 10 and 14 differ by 4, under 1800 / 154 ≈ 11.7, and t0 is positive, so causality
  // holds.
  EXPECT_TRUE(h.obeys_causality());
  EXPECT_EQ(h.get_cable_delay(), 2.5f);
  // The attenuation correction goes through two expf calls, whose last bit
  // may differ between math libraries.
  EXPECT_LE(ulp_distance(h.get_edep_att(), std::bit_cast<float>(0x40bd3586u)), 2);  // 5.9127836
  EXPECT_EQ(float(2.0576472e11f), 205764722688.0f);

  h.timing_offset = 1.5f;
  h.event_t0 = 2.0f;
  EXPECT_EQ(h.get_t0(), 3.5f);

  TofHit far = h;
  far.time_b = hf(30.0f);  // |10 - 30| > 1800 / 154
  EXPECT_FALSE(far.obeys_causality());
  TofHit early = h;
  early.time_a = hf(-10.0f);
  early.time_b = hf(-9.0f);  // t0 < 0
  EXPECT_FALSE(early.obeys_causality());
}

TEST(TofHit, NewHitDerivedValuesAreNaN) {
  TofHit h, other;
  // A fresh hit's paddle length is NaN (see TextForm), and these values come out NaN with it.
  // obeys_causality is then false, while get_edep is 0 rather than NaN.
  EXPECT_TRUE(std::isnan(h.get_pos()));
  EXPECT_TRUE(std::isnan(h.get_t0_uncorrected()));
  EXPECT_TRUE(std::isnan(h.x));
  EXPECT_TRUE(std::isnan(h.distance(other)));
  EXPECT_FALSE(h.obeys_causality());
  EXPECT_TRUE(std::isnan(h.get_edep_att()));
  EXPECT_TRUE(std::isnan(h.get_t0()));
  EXPECT_TRUE(std::isnan(h.get_cable_delay()));
  EXPECT_EQ(h.get_edep(), 0.0f);
}

TEST(TofHit, PaddleGeometry) {
  TofPaddle p;
  p.length = 180.0f;
  p.coax_cable_time = 3.0f;
  p.harting_cable_time = 5.5f;
  p.global_pos_x_l0_A = 10.0f;
  p.global_pos_y_l0_A = 20.0f;
  p.global_pos_z_l0_A = 30.0f;
  p.global_pos_x_l0_B = 10.0f;
  p.global_pos_y_l0_B = 200.0f;
  p.global_pos_z_l0_B = 30.0f;
  TofHit h;
  h.time_a = hf(10.0f);
  h.time_b = hf(14.0f);
  h.timing_offset = 0.25f;
  // The paddle's length and end positions come out ten times larger (180 → 1800, x 10 → 100, z 30
  // → 300), and the cable times are copied. timing_offset is kept, and event_t0 stays NaN.
  h.set_paddle_geometry(p);
  EXPECT_EQ(h.paddle_len, 1800.0f);
  EXPECT_EQ(h.coax_cbl_time, 3.0f);
  EXPECT_EQ(h.hart_cbl_time, 5.5f);
  EXPECT_EQ(h.x, 100.0f);             // 592 × 0 + 100
  EXPECT_EQ(h.y, 592.0f + 200.0f);    // along +y from end A
  EXPECT_EQ(h.z, 300.0f);
  EXPECT_EQ(h.timing_offset, 0.25f);
  EXPECT_TRUE(std::isnan(h.event_t0));

  TofHit o = h;
  o.x += 3.0f;
  o.y += 4.0f;
  EXPECT_EQ(h.distance(o), 5.0f);
}

TEST(TofHit, PhaseRotations) {
  struct Case {
    uint16_t bits;
    int16_t want;
  };
  const Case cases[] = {
      {hf(0.0f).bits, 1}, {hf(0.5f).bits, 0}, {hf(2.0f).bits, -1}, {hf(-2.0f).bits, 2},
      {0x7C00, 0},        {0xFC00, 0},        {0x7E00, 0},  // inf, -inf, NaN: no loop
  };
  for (const auto& c : cases) {
    TofHit h;
    h.phase = Half::from_bits(c.bits);
    EXPECT_EQ(h.phase_rotations(), c.want) << c.bits;
  }
  // The largest half value ends after tens of thousands of quarter turns;
  // the 16-bit counter keeps its wrapped value.
  TofHit big;
  big.phase = hf(65504.0f);
  float o = 65504.0f;
  int n = 0;
  // Mirrors the count the small cases pin, one decrement per quarter turn while above π/2. For
  // 65504 that is about −41700, outside int16_t, so the cast gives the wrapped value.
  while (o > 1.5707964f) {
    o -= 1.5707964f;
    --n;
  }
  EXPECT_EQ(big.phase_rotations(), int16_t(n));
}

TEST(TofHit, TextForm) {
  TofHit h;
  std::string s = display(h);
  EXPECT_EQ(s,
            "<TofHit (version : <ProtocolVersion: V1>):\n  Paddle ID       0"
            "\n  Peak:\n    LE Time A/B   0.00 0.00   \n    Height  A/B   0.00 0.00"
            "\n    Charge  A/B   0.00 0.00"
            "\n  ** time over threshold information\n    Lo TOT A/B    0.00 0.00"
            "\n    Hi TOT A/B    0.00 0.00\n    Lo Slope A/B  0.00 0.00\n    Hi Slope A/B  0.00 0.00"
            "\n  ** paddle  ** \n    Length        NaN"
            "\n    Timing offset 0.00 (ns)\n    Coax cbl time NaN\n    Hart cbl time NaN"
            "\n  ** reconstructed interaction\n    energy_dep    0.00   \n    edep_att      NaN"
            "\n    pos_across    NaN   \n    t0            NaN  \n    x, y, z       NaN NaN NaN"
            "\n  ** V1 variables\n    phase (ch9)   0.0000\n      n phs ro    1"
            "\n    baseline A/B  0.00 0.00\n    bl. RMS  A/B  0.00 0.00>");

  // A zero paddle length prints "paddle NOT SET!" with the length, and phase 2.0 gives −1
  // rotations as in PhaseRotations.
  h.set_paddle(0.0f, 1.0f, 2.0f);
  h.paddle_id = 42;
  h.time_a = hf(10.0f);
  h.phase = hf(2.0f);
  s = display(h);
  EXPECT_NE(s.find("\n  ** paddle NOT SET! ** \n    Length        0.00"), std::string::npos);
  EXPECT_NE(s.find("Paddle ID       42\n"), std::string::npos);
  EXPECT_NE(s.find("LE Time A/B   10.00 0.00"), std::string::npos);
  EXPECT_NE(s.find("phase (ch9)   2.0000\n      n phs ro    -1"), std::string::npos);
}

TEST(TofHit, TailPatternInsideTheRecord) {
  // A 0x0F0F pair inside the record (from offset 28 on) is what the reader
  // looks at first: at offset 28 it makes the older form, anywhere later the
  // record still reads as the 44-byte form.
  const Bytes base = patterned_hit().to_bytestream();
  // k stops at 41, so the pair never overlaps the real tail at 42–43. At k = 28, start 0 hits the
  // stray byte as in OlderForm, and start 1 reads a 30-byte record ending at 31. At any later k,
  // both starts skip to the head and return the full record, ending at 1 + 44 = 45.
  for (size_t k = 28; k < 42; ++k) {
    Bytes b = base;
    b[k] = 0x0F;
    b[k + 1] = 0x0F;
    Bytes stream = {0x11};  // one byte of junk: the 44-byte form resynchronises
    stream.insert(stream.end(), b.begin(), b.end());
    for (size_t start : {size_t(0), size_t(1)}) {
      size_t pos = start;
      auto h = TofHit::from_bytestream(stream, pos);
      if (k == 28 && start == 1) {
        ASSERT_TRUE(h) << k;
        EXPECT_EQ(pos, 31u);
      } else if (k == 28) {
        EXPECT_EQ(h.error(), SerializationError::HeadInvalid);
      } else {
        ASSERT_TRUE(h) << k << " " << start;
        EXPECT_EQ(pos, 45u) << k;
        EXPECT_EQ(h->to_bytestream(), b) << k;
      }
    }
  }
}
