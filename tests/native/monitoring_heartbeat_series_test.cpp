// The monitoring series over the three heartbeat kinds: one queue (board
// key 0), rows in the order of `add`, one column per key, and the times the
// loaders give heartbeats.
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "monitoring/heartbeats/data_sink_hb.hpp"
#include "monitoring/heartbeats/event_builder_hb.hpp"
#include "monitoring/heartbeats/master_trigger_hb.hpp"
#include "monitoring/moni_series.hpp"
#include "packets/packable.hpp"
#include "packets/telemetry_packet.hpp"
#include "telemetry_builders.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::wrap;

// A heartbeat whose time field holds `t`.
template <class T>
T at(uint64_t t) {
  // Sets only the field that each kind uses as its time, leaving every other field at its default.
  T hb;
  if constexpr (std::is_same_v<T, EventBuilderHB>) hb.met_seconds = t;
  if constexpr (std::is_same_v<T, DataSinkHB>) hb.met = t;
  if constexpr (std::is_same_v<T, MasterTriggerHB>) hb.total_elapsed = t;
  return hb;
}

// The key that names that same time field, used to find its column in a frame.
template <class T>
constexpr const char* kTimeKey = std::is_same_v<T, EventBuilderHB> ? "met_seconds"
                                 : std::is_same_v<T, DataSinkHB>   ? "met"
                                                                    : "total_elapsed";

template <class T>
class HeartbeatSeries : public ::testing::Test {};
using Kinds = ::testing::Types<EventBuilderHB, DataSinkHB, MasterTriggerHB>;
TYPED_TEST_SUITE(HeartbeatSeries, Kinds);

// Even with no rows, the frame has one name per key, in keys() order, each with an empty column.
TYPED_TEST(HeartbeatSeries, EmptySeriesHasEveryColumn) {
  MoniSeries<TypeParam> s;
  EXPECT_EQ(s.max_size(), 10000u);
  MoniFrame f = s.get_dataframe();
  ASSERT_EQ(f.names.size(), TypeParam::keys().size());
  for (size_t i = 0; i < f.names.size(); ++i) {
    EXPECT_EQ(f.names[i], TypeParam::keys()[i]);
    EXPECT_TRUE(f.columns[i].empty());
  }
}

TYPED_TEST(HeartbeatSeries, RowsFollowAddOrder) {
  MoniSeries<TypeParam> s;
  // The times arrive out of order (5, 3, 9) to show that rows keep add order rather than being
  // sorted by time.
  for (uint64_t t : {5, 3, 9}) s.add(at<TypeParam>(t));
  EXPECT_EQ(s.n_boards(), 1u);
  MoniFrame f = s.get_dataframe();
  ASSERT_EQ(f.names.size(), TypeParam::keys().size());
  for (const auto& c : f.columns) EXPECT_EQ(c.size(), 3u);
  size_t time_col = std::find(f.names.begin(), f.names.end(), kTimeKey<TypeParam>) - f.names.begin();
  ASSERT_LT(time_col, f.names.size());
  EXPECT_EQ(f.columns[time_col], (std::vector<float>{5.0f, 3.0f, 9.0f}));
  EXPECT_EQ(*s.get_var_for_board(kTimeKey<TypeParam>, 0), (std::vector<float>{5.0f, 3.0f, 9.0f}));
  // Board 1 has no queue and gives an empty vector, whereas an unknown key gives nullopt.
  EXPECT_EQ(s.get_var_for_board(kTimeKey<TypeParam>, 1), std::vector<float>{});
  EXPECT_EQ(s.get_var_for_board("no_such_key", 0), std::nullopt);
  // A second frame is equal; the series is unchanged.
  MoniFrame g = s.get_dataframe();
  EXPECT_EQ(g.names, f.names);
  EXPECT_EQ(g.columns, f.columns);
}

TYPED_TEST(HeartbeatSeries, QueueKeepsTheLastTenThousand) {
  MoniSeries<TypeParam> s;
  // Created before the adds, so each overflow error lands in it.
  testing::LogCapture logs;
  // Filling exactly to the 10000 capacity logs nothing; each add past it logs one error and drops
  // the oldest row, so after 10002 adds the queue runs from 3 to 10002.
  for (uint64_t t = 1; t <= 10000; ++t) s.add(at<TypeParam>(t));
  EXPECT_TRUE(logs.errors().empty());
  s.add(at<TypeParam>(10001));
  EXPECT_EQ(logs.errors().size(), 1u);
  s.add(at<TypeParam>(10002));
  EXPECT_EQ(logs.errors().size(), 2u);
  auto v = *s.get_var_for_board(kTimeKey<TypeParam>, 0);
  ASSERT_EQ(v.size(), 10000u);
  EXPECT_EQ(v.front(), 3.0f);
  EXPECT_EQ(v.back(), 10002.0f);
}

TEST(HeartbeatSeries, DataSinkFrameColumns) {
  MoniSeries<DataSinkHB> s;
  s.add(DataSinkHB::from_random());
  s.add(DataSinkHB::from_random());
  MoniFrame f = s.get_dataframe();
  ASSERT_EQ(f.names.size(), 12u);
  EXPECT_EQ(f.names.front(), "board_id");
  // Random data-sink records still carry board_id 0, so that column holds 0.0 for both rows.
  EXPECT_EQ(f.columns.front(), (std::vector<float>{0.0f, 0.0f}));
}

// Telemetry times: the first one seen stamps its record 0 (its get_timestamp
// then falls back to the MET), later ones their
// seconds since then.  A master-trigger heartbeat has nowhere to keep it.
TEST(HeartbeatSeries, TelemetryTimes) {
  MoniSeries<DataSinkHB> sink;
  sink.add_telemetry_packet(wrap(pack(at<DataSinkHB>(70)), 0));
  sink.add_telemetry_packet(wrap(pack(at<DataSinkHB>(80)), 1000));
  EXPECT_EQ(sink.timestamps(), (std::vector<uint64_t>{1631030675, 1631030739}));
  EXPECT_EQ(sink.first_ts(), 1631030675u);
  // The second packet's time is 1631030739 - 1631030675 = 64 seconds after the first.
  EXPECT_EQ(*sink.get_var_for_board("timestamp", 0), (std::vector<float>{0.0f, 64.0f}));

  MoniSeries<MasterTriggerHB> mtb;
  MasterTriggerHB hb = MasterTriggerHB::from_random();
  mtb.add_telemetry_packet(wrap(pack(hb), 0));
  mtb.add_telemetry_packet(wrap(pack(hb), 1000));
  EXPECT_EQ(mtb.timestamps(), (std::vector<uint64_t>{1631030675, 1631030739}));
  // Each decoded record still equals the packed heartbeat, so no time was written into it.
  for (const auto& rec : mtb.boards().at(0)) EXPECT_EQ(rec, hb);
}

TEST(HeartbeatSeries, TofFileStampsRecordsWithTheirMet) {
  testing::TempDir dir;
  Bytes file;
  auto append = [&](const TofPacket& p) {
    Bytes b = p.to_bytestream();
    file.insert(file.end(), b.begin(), b.end());
  };
  append(pack(at<DataSinkHB>(11)));
  // The master-trigger packet between the two data-sink packets is left out of this series, so
  // only met 11 and 12 appear.
  append(pack(at<MasterTriggerHB>(99)));
  append(pack(at<DataSinkHB>(12)));
  const std::string path = dir.write("Run1_1.250101_000000UTC.tof.zelk", file);
  MoniSeries<DataSinkHB> s;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(s.add_toffile(path).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.timestamps(), (std::vector<uint64_t>{11, 12}));
  for (const auto& rec : s.boards().at(0)) EXPECT_EQ(rec.timestamp, rec.met);
}

}  // namespace
}  // namespace tk
