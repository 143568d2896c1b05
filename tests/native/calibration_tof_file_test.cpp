/*
 * Reads RBCalibrations back through read_from_file from files of concatenated TofPacket byte
 * streams. The reader skips packets of other types and returns the first calibration it meets. It
 * stops at a broken calibration instead of moving on. It can drop the event lists while keeping
 * the flag. A missing file and a file with no calibration are both reported as errors.
 */
#include <gtest/gtest.h>

#include <memory>

#include "calibration/tof.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

using namespace tk;
using tk::testing::LogCapture;
using tk::testing::ScopedEnv;
using tk::testing::TempDir;

namespace {

Bytes packet_bytes(const TofPacket& p) { return p.to_bytestream(); }

Bytes calibration_packet(const RBCalibrations& cal) {
  auto p = pack(cal);
  EXPECT_TRUE(p.has_value());
  return packet_bytes(*p);
}

Bytes event_packet(uint32_t id) {
  RBEvent ev;
  ev.header.event_id = id;
  return packet_bytes(*pack(ev));
}

// With events, the three lists hold 1, 2 and 3 default entries and the flag asks for them to be
// serialized. The rb id and one nonzero tbin cell tell records apart.
std::unique_ptr<RBCalibrations> calibration(uint8_t rb, bool with_events) {
  auto cal = std::make_unique<RBCalibrations>();
  cal->rb_id = rb;
  cal->timestamp = 1714564800;
  cal->tbin[0][0] = 0.5f;
  if (with_events) {
    cal->serialize_event_data = true;
    cal->noi_data.resize(1);
    cal->vcal_data.resize(2);
    cal->tcal_data.resize(3);
  }
  return cal;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class CalibrationFile : public ::testing::Test {
 protected:
  // No instrument database: the reader logs its paddle lookup and goes on.
  CalibrationFile() : db_("TARVIK_DB_URL", dir_.file("no_such_db.sqlite")) {}
  std::string write(const Bytes& b) { return dir_.write("RB05_240501_120000.cali.tof.zelk", b); }
  // dir_ is declared before db_ so that it is constructed first, because db_'s initializer calls
  // dir_.file.
  TempDir dir_;
  ScopedEnv db_;
};

}  // namespace

TEST_F(CalibrationFile, LoadsTheFirstCalibrationAfterOtherPackets) {
  auto first = calibration(5, false);
  auto second = calibration(6, false);
  const std::string path = write(join({event_packet(1), calibration_packet(*first), calibration_packet(*second)}));
  // A second argument of true discards event lists. This calibration has none, so the record read
  // equals the first calibration, not the one for RB 6.
  auto cal = RBCalibrations::read_from_file(path, true);
  ASSERT_TRUE(cal.has_value()) << cal.error().text();
  EXPECT_EQ(*cal, *first);
}

TEST_F(CalibrationFile, EventListsAreDiscardedByDefault) {
  auto stored = calibration(5, true);
  const std::string path = write(calibration_packet(*stored));
  auto kept = RBCalibrations::read_from_file(path, false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, *stored);

  auto discarded = RBCalibrations::read_from_file(path, true);
  ASSERT_TRUE(discarded.has_value());
  EXPECT_TRUE(discarded->serialize_event_data);
  EXPECT_TRUE(discarded->noi_data.empty() && discarded->vcal_data.empty() && discarded->tcal_data.empty());
  // Written again: the flag stays, with three zero counts.
  auto again = discarded->to_bytestream();
  ASSERT_TRUE(again.has_value());
  // The size equals SIZE_WITHOUT_EVENTS because all three counts are zero, and byte 11 is expected
  // to hold the kept flag as 1.
  EXPECT_EQ(again->size(), RBCalibrations::SIZE_WITHOUT_EVENTS);
  EXPECT_EQ((*again)[11], 1);
}

TEST_F(CalibrationFile, NoCalibrationInTheFile) {
  const std::string path = write(join({event_packet(1), event_packet(2)}));
  LogCapture logs;
  auto cal = RBCalibrations::read_from_file(path, true);
  ASSERT_FALSE(cal.has_value());
  EXPECT_EQ(cal.error().kind, SerializationError::StreamTooShort);
  EXPECT_EQ(cal.error().text(), "<SerializationError : StreamTooShort>");
  const auto errs = logs.errors();
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(errs.back(), "Can't load calibration!");
}

TEST_F(CalibrationFile, BrokenCalibrationIsNotSkipped) {
  auto cal = calibration(5, false);
  auto p = pack(*cal);
  ASSERT_TRUE(p.has_value());
  // Changing the last payload byte spoils the calibration's tail. The reader returns TailInvalid
  // rather than skipping ahead to the good RB 6 calibration that follows.
  p->payload[p->payload.size() - 1] = 0x54;  // the calibration's own tail
  const std::string path = write(join({packet_bytes(*p), calibration_packet(*calibration(6, false))}));
  auto r = RBCalibrations::read_from_file(path, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SerializationError::TailInvalid);
}

TEST_F(CalibrationFile, MissingFileGivesTheReaderError) {
  auto r = RBCalibrations::read_from_file(dir_.file("missing.cali.tof.zelk"), true);
  ASSERT_FALSE(r.has_value());
  // A file that cannot be opened carries no SerializationError kind, only the reader's text.
  EXPECT_FALSE(r.error().kind.has_value());
  EXPECT_EQ(r.error().text(), "Unable to open files!");
}
