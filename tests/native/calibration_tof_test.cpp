/*
 * Checks the calibration record of one readout board: its fixed byte layout, its decoding errors,
 * the voltage and timing corrections it applies to a 1024-cell trace, the spike filter over two
 * traces, and its optional lists of events. Records are built on the heap through make_cal and
 * turned into bytes through encode, which fails the test whenever to_bytestream fails. The
 * ApplyCalibration fixture fills row 0 with tables that differ in every cell, so a correction that
 * reads the wrong cell gives a different number. Log lines are collected by a LogCapture made
 * before the calls whose lines are checked.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <memory>

#include "calibration/tof.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

// The record is ~147 KiB: keep it off the test's stack.
std::unique_ptr<RBCalibrations> make_cal() { return std::make_unique<RBCalibrations>(); }

// On a failed encode this returns an empty buffer, so the caller's size and content checks fail in
// turn instead of reading an empty expected; EXPECT_TRUE records the failure without ending the
// test.
Bytes encode(const RBCalibrations& c) {
  auto b = c.to_bytestream();
  EXPECT_TRUE(b.has_value());
  return b.value_or(Bytes{});
}

// Reads the four bytes at off with load_u32, the reader the format itself uses, so float fields
// can be compared bit for bit through std::bit_cast.
uint32_t u32_at(const Bytes& b, size_t off) { return load_u32(b.data() + off); }

}  // namespace

TEST(RBCalibrationsFormat, DefaultValueAndSize) {
  // Taken before the record is built; the default timestamp must then lie in [before, before + 5]
  // seconds, which allows for a slow run.
  const auto before = uint32_t(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  auto cal = make_cal();
  EXPECT_EQ(cal->rb_id, 0);
  EXPECT_EQ(cal->d_v, 182.0f);
  EXPECT_FALSE(cal->serialize_event_data);
  EXPECT_GE(cal->timestamp, before);
  EXPECT_LE(cal->timestamp, before + 5);
  EXPECT_EQ(cal->v_offsets[8][1023], 0.0f);

  Bytes b = encode(*cal);
  // With serialize_event_data off no event lists are written, so the length is fixed: 12 header
  // bytes, 9 channels × 1024 cells × 16 bytes = 147456, 6 count bytes and 2 tail bytes, 147476 in
  // all.
  ASSERT_EQ(b.size(), RBCalibrations::SIZE_WITHOUT_EVENTS);
  EXPECT_EQ(load_u16(b.data()), 0xAAAA);
  EXPECT_EQ(load_u16(b.data() + b.size() - 2), 0x5555);
  size_t pos = 0;
  // pos is an in/out cursor; after a full decode it must stand exactly at the end, so that a
  // record followed by other data can be read in sequence.
  auto back = RBCalibrations::from_bytestream(b, pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(pos, b.size());
  EXPECT_EQ(*back, *cal);
}

TEST(RBCalibrationsFormat, CellRecordLayout) {
  auto cal = make_cal();
  cal->rb_id = 17;
  cal->d_v = 0.25f;
  cal->timestamp = 1714564800;
  cal->v_offsets[2][5] = 4500.0f;
  cal->v_dips[2][5] = -0.5f;
  cal->v_inc[2][5] = 0.0625f;
  cal->tbin[2][5] = 0.48828125f;
  Bytes b = encode(*cal);
  EXPECT_EQ(b[2], 17);
  EXPECT_EQ(u32_at(b, 3), std::bit_cast<uint32_t>(0.25f));
  EXPECT_EQ(u32_at(b, 7), 1714564800u);
  EXPECT_EQ(b[11], 0);
  // Cells are stored channel row by channel row, each cell as four floats in the order offset,
  // dip, increment, bin width, 16 bytes in all. Row 2, cell 5 starts at 12 + 16 × (2 × 1024 + 5) =
  // 32860.
  const size_t cell = 12 + 16 * (1024 * 2 + 5);
  EXPECT_EQ(u32_at(b, cell), std::bit_cast<uint32_t>(4500.0f));
  EXPECT_EQ(u32_at(b, cell + 4), std::bit_cast<uint32_t>(-0.5f));
  EXPECT_EQ(u32_at(b, cell + 8), std::bit_cast<uint32_t>(0.0625f));
  EXPECT_EQ(u32_at(b, cell + 12), std::bit_cast<uint32_t>(0.48828125f));
  // Bytes 147468 to 147473 follow the last cell (12 + 147456 = 147468). They hold three two-byte
  // list counts, all zero here.
  for (size_t i = 147468; i < 147474; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(RBCalibrationsFormat, FlagWithEmptyListsDiffersOnlyInFlagByte) {
  auto cal = make_cal();
  Bytes plain = encode(*cal);
  cal->serialize_event_data = true;
  Bytes flagged = encode(*cal);
  ASSERT_EQ(flagged.size(), plain.size());
  EXPECT_EQ(flagged[11], 1);
  // Once the flag byte is cleared the two encodings must be equal: with empty lists, setting the
  // flag changes nothing but that byte, because all three counts are zero either way.
  flagged[11] = 0;
  EXPECT_EQ(flagged, plain);
  flagged[11] = 7;  // any non-zero byte reads as true
  size_t pos = 0;
  auto back = RBCalibrations::from_bytestream(flagged, pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->serialize_event_data);
}

TEST(RBCalibrationsFormat, SkippedBytesAreNotLookedAt) {
  auto cal = make_cal();
  Bytes b = encode(*cal);
  // With the flag off the decoder passes over the six count bytes without reading them, so any
  // contents there still decode.
  for (size_t i = 147468; i < 147474; ++i) b[i] = 0x55;
  size_t pos = 0;
  EXPECT_TRUE(RBCalibrations::from_bytestream(b, pos).has_value());
}

TEST(RBCalibrationsFormat, DecodeFailures) {
  auto cal = make_cal();
  const Bytes good = encode(*cal);
  struct Case {
    const char* name;
    Bytes bytes;
    SerializationError want;
  };
  Bytes bad_head = good;
  bad_head[0] = 0xAB;
  Bytes bad_tail = good;
  bad_tail.back() = 0x54;
  // All three truncations give StreamTooShort, whether the cut falls inside the tables or only
  // drops the last tail byte. A wrong head or tail byte in a buffer of full length is reported as
  // HeadInvalid or TailInvalid.
  Case cases[] = {
      {"empty", Bytes{}, SerializationError::StreamTooShort},
      {"cut in the tables", Bytes(good.begin(), good.begin() + 100000), SerializationError::StreamTooShort},
      {"cut before the tail", Bytes(good.begin(), good.end() - 1), SerializationError::StreamTooShort},
      {"bad head", bad_head, SerializationError::HeadInvalid},
      {"bad tail", bad_tail, SerializationError::TailInvalid},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    auto r = RBCalibrations::from_bytestream(c.bytes, pos);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST(RBCalibrationsFormat, RandomRoundTrip) {
  for (int n = 0; n < 4; ++n) {
    // from_random fills every table and d_v with values in [0, 1); this is checked first, so that
    // a round-trip failure does not point to the generator.
    auto cal = std::make_unique<RBCalibrations>(RBCalibrations::from_random());
    for (const auto* t : {&cal->v_offsets, &cal->v_dips, &cal->v_inc, &cal->tbin})
      for (const auto& row : *t)
        for (float v : row) ASSERT_TRUE(v >= 0.0f && v < 1.0f);
    ASSERT_TRUE(cal->d_v >= 0.0f && cal->d_v < 1.0f);
    Bytes b = encode(*cal);
    size_t pos = 0;
    auto back = RBCalibrations::from_bytestream(b, pos);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(pos, b.size());
    EXPECT_EQ(*back, *cal);
  }
}

// ---------------------------------------------------------------------------
// Voltage and timing calibration on small hand-made tables

class ApplyCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    cal = make_cal();
    // Channel 1: every table different per cell, so a wrong index shows.
    for (size_t k = 0; k < NWORDS; ++k) {
      cal->v_offsets[0][k] = float(k);
      cal->v_dips[0][k] = float(k) * 0.25f;
      // Gains grow by 2^-10 per cell, which floats hold exactly, so an expected value computed in
      // the same order compares equal bit for bit.
      cal->v_inc[0][k] = 1.0f + float(k) * 0.0009765625f;
      // Bin widths repeat every 8 cells, from 0.25 to 0.25 + 7 × 0.125 = 1.125.
      cal->tbin[0][k] = 0.25f + float(k % 8) * 0.125f;
    }
    adc.resize(NWORDS);
    // Samples 2000, 2003, 2006, …, all different, so a sample read from the wrong index shows up.
    for (size_t i = 0; i < NWORDS; ++i) adc[i] = uint16_t(2000 + 3 * i);
  }
  // Channel numbers count from 1: channel 1 reads row 0 of each table.
  std::vector<float> vcal(unsigned ch, unsigned stop) {
    std::vector<float> v(NWORDS, 0.0f);
    cal->apply_vcal(ch, stop, adc, v);
    return v;
  }
  std::vector<float> tcal(unsigned ch, unsigned stop) {
    std::vector<float> t(NWORDS, 0.0f);
    cal->apply_tcal(ch, stop, t);
    return t;
  }
  std::unique_ptr<RBCalibrations> cal;
  std::vector<uint16_t> adc;
};

TEST_F(ApplyCalibration, VoltagesRotateByStopCellButNotTheDips) {
  for (unsigned stop : {0u, 1u, 500u, 1023u}) {
    auto v = vcal(1, stop);
    for (size_t i = 0; i < NWORDS; ++i) {
      const size_t c = (i + stop) % NWORDS;
      // Offset and gain come from the cell the sample was recorded in, c = (i + stop) mod 1024,
      // but the dip comes from sample position i. Subtracting the offset, then the dip, then
      // multiplying follows the order of the code, so the float result matches exactly.
      float want = float(adc[i]) - cal->v_offsets[0][c];
      want = want - cal->v_dips[0][i];
      want = want * cal->v_inc[0][c];
      ASSERT_EQ(v[i], want) << "stop " << stop << " sample " << i;
    }
  }
  // Stop cell 1023: sample 1 sits in cell 0, its dip is that of position 1.
  auto v = vcal(1, 1023);
  // (2003 − 0 − 0.25) × 1.0 = 2002.75. Cell 0 has offset 0 and gain 1, and position 1 has dip
  // 0.25.
  EXPECT_EQ(v[1], (float(adc[1]) - 0.0f - 0.25f) * 1.0f);
}

TEST_F(ApplyCalibration, StopCellCountsModulo1024) {
  // A stop cell of 1024 or more wraps around: 1024 acts as 0 and 2047 as 1023, for both
  // corrections.
  EXPECT_EQ(vcal(1, 1024), vcal(1, 0));
  EXPECT_EQ(vcal(1, 2047), vcal(1, 1023));
  EXPECT_EQ(tcal(1, 1024), tcal(1, 0));
  EXPECT_EQ(tcal(1, 2047), tcal(1, 1023));
}

TEST_F(ApplyCalibration, PlainOffsetAndGain) {
  for (size_t k = 0; k < NWORDS; ++k) {
    cal->v_offsets[4][k] = 100.0f;
    cal->v_inc[4][k] = 0.5f;
  }
  std::vector<uint16_t> flat(NWORDS, 300);
  std::vector<float> v(NWORDS, 0.0f);
  // Channel 5 reads row 4. Every sample becomes (300 − 100 − 0) × 0.5 = 100, since row 4's dips
  // are left at zero.
  cal->apply_vcal(5, 77, flat, v);
  for (float x : v) ASSERT_EQ(x, 100.0f);
}

TEST_F(ApplyCalibration, TimesAccumulateRotatedBins) {
  for (unsigned stop : {0u, 3u, 1023u}) {
    auto t = tcal(1, stop);
    // The first time stays at its input value, 0 here. Each later time adds the bin width of the
    // cell that the previous sample sat in.
    EXPECT_EQ(t[0], 0.0f);
    for (size_t i = 0; i + 1 < NWORDS; ++i) ASSERT_EQ(t[i + 1], t[i] + cal->tbin[0][(i + stop) % NWORDS]);
  }
  for (size_t k = 0; k < NWORDS; ++k) cal->tbin[1][k] = 0.5f;
  // Channel 2 reads row 1, which is 0.5 everywhere, so the stop cell drops out: t[i] = 0.5 × i,
  // ending at 0.5 × 1023 = 511.5.
  auto t = tcal(2, 611);
  for (size_t i = 0; i < NWORDS; ++i) ASSERT_EQ(t[i], 0.5f * float(i));
  EXPECT_EQ(t[1023], 511.5f);
}

TEST_F(ApplyCalibration, TimesKeepTheGivenStart) {
  std::vector<float> t(NWORDS, 0.0f);
  // A non-zero start is kept, and every later time is counted on from it.
  t[0] = 10.0f;
  cal->apply_tcal(1, 0, t);
  EXPECT_EQ(t[0], 10.0f);
  EXPECT_EQ(t[1], 10.0f + cal->tbin[0][0]);
}

TEST_F(ApplyCalibration, RefusedCallsLogAndLeaveOutputAlone) {
  LogCapture logs;
  struct Case {
    unsigned channel;
    size_t n_adc;
    size_t n_out;
    const char* line;
  };
  // The figure after "expecting" follows the length of the output buffer. The 512/512 case is
  // refused even though both lengths agree, because neither is 1024.
  const Case cases[] = {
      {0, 1024, 1024,
       "There is no channel larger than 9 and no channel 0! Channel 0 was requested. Can not perform voltage "
       "calibration!"},
      {10, 1024, 1024,
       "There is no channel larger than 9 and no channel 0! Channel 10 was requested. Can not perform voltage "
       "calibration!"},
      {3, 1000, 1024, "Ch3 has 1000 adc values, however we are expecting 1024!"},
      {3, 0, 1024, "Ch3 has 0 adc values, however we are expecting 1024!"},
      {2, 512, 512, "Ch2 has 512 adc values, however we are expecting 512!"},
  };
  for (const auto& c : cases) {
    logs.clear();
    std::vector<uint16_t> a(c.n_adc, 1000);
    std::vector<float> out(c.n_out, -1.0f);
    cal->apply_vcal(c.channel, 0, a, out);
    // A refused call writes nothing, so out keeps its −1 fill; exactly one error line is logged
    // for it.
    EXPECT_EQ(out, std::vector<float>(c.n_out, -1.0f));
    ASSERT_EQ(logs.errors().size(), 1u);
    EXPECT_EQ(logs.errors()[0], c.line);
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::calibration::tof");
  }
  logs.clear();
  auto t = tcal(0, 0);
  EXPECT_EQ(t, std::vector<float>(NWORDS, 0.0f));
  ASSERT_EQ(logs.errors().size(), 1u);
  EXPECT_EQ(logs.errors()[0],
            "There is no channel larger than 9 and no channel 0! Channel 0 was requested. Can not perform timing "
            "calibration!");
  logs.clear();
  std::vector<float> short_times(100, 0.0f);
  // A time buffer of 100 entries is refused in the same way: it is left untouched and one error
  // line is logged.
  cal->apply_tcal(1, 0, short_times);
  EXPECT_EQ(short_times, std::vector<float>(100, 0.0f));
  EXPECT_EQ(logs.errors().size(), 1u);
}

// ---------------------------------------------------------------------------
// Spike filter

namespace {
// A flat trace, so that the only feature is the spike added to it.
std::vector<float> flat_trace(float level = 1.0f) { return std::vector<float>(NWORDS, level); }
// A two-sample spike after cell j: x[j+1], x[j+2] stand out.
void inject_spike(std::vector<float>& x, size_t j, float height) {
  x[j + 1] += height;
  x[j + 2] += height;
}
}  // namespace

TEST(SpikeFilter, SpikeInTheSameCellOfBothTracesIsRepairedInBoth) {
  auto a = flat_trace(2.0f), b = flat_trace(-3.0f);
  a[400] = 2.0f;
  a[403] = 5.0f;  // a slope under the spike: repaired by the line from x[400] to x[403]
  inject_spike(a, 400, 50.0f);
  inject_spike(b, 400, 40.0f);
  std::vector<float>* both[] = {&a, &b};
  // true selects the strict threshold. A spike in the same cell of both traces is replaced in each
  // by the straight line between the samples just outside it. In a the samples from 400 to 403
  // become 2, 3, 4, 5, and b falls back to its flat −3.
  clean_spikes(both, true);
  EXPECT_EQ(a[401], 3.0f);
  EXPECT_EQ(a[402], 4.0f);
  EXPECT_EQ(b[401], -3.0f);
  EXPECT_EQ(b[402], -3.0f);
}

TEST(SpikeFilter, WhatIsNotSeenTwiceStaysUnchanged) {
  struct Case {
    const char* name;
    float height_a, height_b;
    size_t cell_b;
    bool strict;
  };
  // Height 7 is below the strict threshold and 150 below the loose one, so the loose threshold
  // lies above 150. A spike seen in only one trace, or in different cells of the two traces, is
  // not repaired.
  const Case cases[] = {
      {"spike in one trace only", 50.0f, 0.0f, 400, true},
      {"spikes in different cells", 50.0f, 50.0f, 600, true},
      {"below the strict threshold", 7.0f, 7.0f, 400, true},
      {"below the loose threshold", 150.0f, 150.0f, 400, false},
  };
  for (const auto& c : cases) {
    auto a = flat_trace(), b = flat_trace();
    inject_spike(a, 400, c.height_a);
    inject_spike(b, c.cell_b, c.height_b);
    const auto a0 = a, b0 = b;
    std::vector<float>* both[] = {&a, &b};
    clean_spikes(both, c.strict);
    EXPECT_EQ(a, a0) << c.name;
    EXPECT_EQ(b, b0) << c.name;
  }
}

TEST(SpikeFilter, SingleTraceAndShortTracesAreLeftAlone) {
  auto x = flat_trace();
  inject_spike(x, 100, 500.0f);
  const auto x0 = x;
  // The form that takes a single trace changes nothing, however tall the spike. Traces of three
  // samples or of none are also left as they are.
  clean_spikes(x, true);
  EXPECT_EQ(x, x0);
  std::vector<float> three{0.0f, 100.0f, 0.0f}, empty;
  std::vector<float>* shorts[] = {&three, &empty};
  clean_spikes(shorts, true);
  EXPECT_EQ(three, (std::vector<float>{0.0f, 100.0f, 0.0f}));
}

TEST(SpikeFilter, LongTracesDoNotOverrunTheCounters) {
  // Traces longer than 1024 samples are accepted, but only cells up to 1023 are counted. The spike
  // after cell 1022 (samples 1023 and 1024) is repaired, and the one after cell 2500 is not.
  std::vector<float> a(3000, 1.0f), b(3000, 1.0f);
  inject_spike(a, 2500, 100.0f);
  inject_spike(b, 2500, 100.0f);
  inject_spike(a, 1022, 100.0f);
  inject_spike(b, 1022, 100.0f);
  std::vector<float>* both[] = {&a, &b};
  clean_spikes(both, true);
  EXPECT_EQ(a[1023], 1.0f);  // the last cell with a counter is repaired
  EXPECT_EQ(a[2501], 101.0f);  // cells past the counters are not looked at
}

// ---------------------------------------------------------------------------
// Event lists

namespace {

// Only the lowest bit of the channel mask is set, and all 1024 samples equal the id, so events can
// be told apart after decoding.
RBEvent small_event(uint32_t id) {
  RBEvent ev;
  ev.header.event_id = id;
  ev.header.channel_mask = 0x001;
  ev.adc[0].assign(1024, uint16_t(id));
  return ev;
}

// A flagged record whose one list holds three events; returns the byte offset
// of the second event's tail marker through `second_tail`.
Bytes record_with_three(std::vector<RBEvent> RBCalibrations::*list, size_t& second_tail) {
  auto cal = make_cal();
  cal->serialize_event_data = true;
  (*cal).*list = {small_event(1), small_event(2), small_event(3)};
  Bytes b = encode(*cal);
  // Each such event encodes to 37 + 2 × 1024 = 2085 bytes. The lists follow the tables at 147468
  // in the order noi, vcal, tcal, each behind its two-byte count, so the empty counts before a
  // list move its start.
  const size_t ev_size = 37 + 2048;
  size_t first = 147468 + 2;  // after the noi_data count
  if (list != &RBCalibrations::noi_data) first += 2;
  if (list == &RBCalibrations::tcal_data) first += 2;
  // The second event ends with its two-byte tail marker. For noi_data this gives 147470 + 2 × 2085
  // − 2 = 151638.
  second_tail = first + 2 * ev_size - 2;
  return b;
}

// Keeps only error lines of the calibration target, so that lines logged by the event decoder
// itself do not count.
std::vector<std::string> calibration_errors(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.all())
    if (r.level == log::Level::Error && r.target == "tarvik_core::calibration::tof") out.push_back(r.message);
  return out;
}

}  // namespace

TEST(RBCalibrationsEvents, ListsRoundTrip) {
  auto cal = make_cal();
  cal->serialize_event_data = true;
  cal->noi_data = {small_event(1)};
  cal->vcal_data = {small_event(2), RBEvent::from_random()};
  cal->tcal_data = {RBEvent{}, small_event(4), small_event(5)};
  LogCapture logs;
  Bytes b = encode(*cal);
  // Encoding with the flag set logs exactly one info line.
  EXPECT_EQ(logs.messages(log::Level::Info), std::vector<std::string>{"Serializing calibration event data!"});
  size_t pos = 0;
  auto back = RBCalibrations::from_bytestream(b, pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(pos, b.size());
  EXPECT_EQ(*back, *cal);
  // Decoding logs one debug line per list with its count, in the order the lists are stored.
  EXPECT_EQ(logs.messages(log::Level::Debug),
            (std::vector<std::string>{"Found 1 no input data events!", "Found 2 VCal data events!",
                                      "Found 3 TCal data events!"}));
  // Flag off: the lists are not written.
  cal->serialize_event_data = false;
  // With the flag cleared the lists are left out, whatever they hold.
  EXPECT_EQ(encode(*cal).size(), RBCalibrations::SIZE_WITHOUT_EVENTS);
}

TEST(RBCalibrationsEvents, BrokenEventPolicyPerList) {
  struct Case {
    const char* name;
    std::vector<RBEvent> RBCalibrations::*list;
    std::vector<std::string> errors;
    std::vector<uint32_t> ids;  // event ids read back, 0 for a default event
  };
  // The same damage, one broken tail byte in the second event, is handled in three ways. noi_data
  // and vcal_data each log one line, worded differently, and drop the event. tcal_data keeps a
  // default event (id 0) and logs nothing. The third event is read in every case, and the record
  // as a whole still decodes.
  const Case cases[] = {
      {"noi_data", &RBCalibrations::noi_data, {"Unable to read RBEvent! <SerializationError : TailInvalid>"}, {1, 3}},
      {"vcal_data", &RBCalibrations::vcal_data, {"Found broken event <SerializationError : TailInvalid>"}, {1, 3}},
      {"tcal_data", &RBCalibrations::tcal_data, {}, {1, 0, 3}},
  };
  for (const auto& c : cases) {
    size_t second_tail = 0;
    Bytes b = record_with_three(c.list, second_tail);
    ASSERT_EQ(load_u16(b.data() + second_tail), 0x5555) << c.name;
    // Breaks the second event's tail marker, which the check above shows intact first.
    b[second_tail] = 0x54;
    LogCapture logs;
    size_t pos = 0;
    auto back = RBCalibrations::from_bytestream(b, pos);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(calibration_errors(logs), c.errors) << c.name;
    const auto& got = (*back).*(c.list);
    std::vector<uint32_t> ids;
    for (const auto& ev : got) ids.push_back(ev.header.event_id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(RBCalibrationsEvents, StreamEndingInsideAnEventIsTooShort) {
  size_t second_tail = 0;
  Bytes b = record_with_three(&RBCalibrations::vcal_data, second_tail);
  // Cuts 1000 bytes inside the second event, at its tail, and 4 bytes before the record's end.
  // Each gives StreamTooShort rather than a partial record.
  for (size_t cut : {second_tail - 1000, second_tail, b.size() - 4}) {
    Bytes s(b.begin(), b.begin() + cut);
    size_t pos = 0;
    auto r = RBCalibrations::from_bytestream(s, pos);
    ASSERT_FALSE(r.has_value()) << cut;
    EXPECT_EQ(r.error(), SerializationError::StreamTooShort) << cut;
  }
}

TEST(RBCalibrationsEvents, ListTooLongForItsCountIsRefused) {
  auto cal = make_cal();
  cal->serialize_event_data = true;
  // 65536 events are one more than a two-byte count can hold, so encoding fails with StreamTooLong
  // and logs one error line.
  cal->tcal_data.resize(65536);
  LogCapture logs;
  auto b = cal->to_bytestream();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), SerializationError::StreamTooLong);
  EXPECT_EQ(calibration_errors(logs).size(), 1u);
}

TEST(RBCalibrationsPacket, PackAndUnpack) {
  auto cal = make_cal();
  cal->rb_id = 12;
  cal->tbin[3][3] = 0.5f;
  auto p = pack(*cal);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->packet_type, TofPacketType::RBCalibration);
  // The packet is 9 bytes longer than the 147476-byte record it carries.
  EXPECT_EQ(p->to_bytestream().size(), 147485u);
  auto r = from_tofpacket<RBCalibrations>(*p);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, *cal);
  // The payload is unchanged; only the type is wrong, and that alone is enough for the decode to
  // refuse it.
  p->packet_type = TofPacketType::RBEvent;
  auto wrong = from_tofpacket<RBCalibrations>(*p);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), SerializationError::IncorrectPacketType);
}
