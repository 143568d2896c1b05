// Readout boards assembled from paddle rows, and the choice of a board's
// newest calibration file.
#include <gtest/gtest.h>

#include <fstream>

#include "database/readout_board.hpp"
#include "packets/packable.hpp"
#include "database_fixture.hpp"
#include "log_capture.hpp"

namespace tk {
namespace {

using testing::DatabaseTest;
using testing::LogCapture;
using testing::TempDir;

// Exact text of the error that `from_paddles` and `all()` return when a board does not have
// exactly four paddles. Every mismatch check below compares against this whole string, so any
// change to the message must be made here too.
constexpr const char* kFourPaddles = "Found more than 4 paddles for this RB! DB inconsistency! Abort!";

// Builds a paddle whose dsi, j_rb and mtb_link_id are derived from its id, so a test can tell
// which paddle a board copied them from. For id 2 this gives dsi 258 (low byte 2), j_rb 3 and
// mtb_link_id 4.
TofPaddle paddle(int16_t id, int16_t a, int16_t b) {
  TofPaddle p;
  p.paddle_id = id;
  p.rb_chA = a;
  p.rb_chB = b;
  p.dsi = int16_t(id + 256);
  p.j_rb = int16_t(id + 1);
  p.mtb_link_id = int16_t(id + 2);
  return p;
}

// The lowest channel of each paddle decides its slot. Paddle 2 has channels 2 and 1, so its lowest
// is 1; paddle 4's is 3, paddle 3's is 5 and paddle 1's is 7. That gives slot order 2, 4, 3, 1 for
// paddle12 through paddle78.
TEST(DatabaseReadoutBoard, PaddlesOrderedByLowestChannel) {
  auto rb = ReadoutBoard::from_paddles(
      5, {paddle(1, 7, 8), paddle(2, 2, 1), paddle(3, 5, 6), paddle(4, 3, 4)});
  ASSERT_TRUE(rb.has_value());
  EXPECT_EQ(rb->rb_id, 5);
  EXPECT_EQ(rb->paddle12.paddle_id, 2);
  EXPECT_EQ(rb->paddle34.paddle_id, 4);
  EXPECT_EQ(rb->paddle56.paddle_id, 3);
  EXPECT_EQ(rb->paddle78.paddle_id, 1);
  // From the first paddle in that order, low 8 bits.
  EXPECT_EQ(rb->dsi, 2);
  // j and mtb_link_id are paddle 2's j_rb (id+1) and mtb_link_id (id+2).
  EXPECT_EQ(rb->j, 3);
  EXPECT_EQ(rb->mtb_link_id, 4);
  // `from_paddles` leaves the calibration path empty.
  EXPECT_TRUE(rb->calib_file_path.empty());

  // Equal lowest channels keep the query's order.
  auto tie = ReadoutBoard::from_paddles(1, {paddle(9, 1, 2), paddle(8, 1, 2), paddle(7, 0, 3), paddle(6, 5, 6)});
  ASSERT_TRUE(tie.has_value());
  // Paddle 7's lowest channel is 0, so it comes first. Paddles 9 and 8 both have lowest channel 1,
  // and paddle 6 (lowest 5) comes last.
  EXPECT_EQ(tie->paddle12.paddle_id, 7);
  EXPECT_EQ(tie->paddle34.paddle_id, 9);
  EXPECT_EQ(tie->paddle56.paddle_id, 8);

  // Counts of 0, 3 and 5 all fail with the same message, so only a count of exactly four is
  // accepted.
  for (size_t n : {0u, 3u, 5u}) {
    std::vector<TofPaddle> ps(n, paddle(1, 1, 2));
    auto bad = ReadoutBoard::from_paddles(1, ps);
    ASSERT_FALSE(bad.has_value()) << n;
    EXPECT_EQ(bad.error().message, kFourPaddles);
  }
}

// Named subclass so these tests run under the database fixture with their own suite name.
class DatabaseReadoutBoards : public DatabaseTest {};

TEST_F(DatabaseReadoutBoards, AllFromTheDatabase) {
  std::string rows;
  // Board 2's paddles 10-13 get channels (7,8), (5,6), (3,4), (1,2), so paddle 13 has the lowest
  // channel and lands in paddle12. The trailing 3 and 4 reappear as that board's dsi and j. Board
  // 1's paddle 23 gets channels 7 and 8, so it lands in paddle78.
  for (int i = 0; i < 4; ++i) rows += paddle_row(10 + i, 2, 7 - 2 * i, 8 - 2 * i, 3, 4);
  for (int i = 0; i < 4; ++i) rows += paddle_row(20 + i, 1, 1 + 2 * i, 2 + 2 * i, 1, 2);
  exec(rows);
  // The outer result fails on an inconsistent board. The inner optional is empty when a by-board
  // query refuses.
  auto boards = ReadoutBoard::all();
  ASSERT_TRUE(boards.has_value());
  ASSERT_TRUE(boards->has_value());
  ASSERT_EQ((*boards)->size(), 2u);
  // Boards come out in ascending rb_id, even though board 2's rows were inserted first.
  EXPECT_EQ((**boards)[0].rb_id, 1);
  EXPECT_EQ((**boards)[1].rb_id, 2);
  EXPECT_EQ((**boards)[1].paddle12.paddle_id, 13);
  EXPECT_EQ((**boards)[1].dsi, 3);
  EXPECT_EQ((**boards)[1].j, 4);
  auto dict = ReadoutBoard::all_as_dict();
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(dict->size(), 2u);
  EXPECT_EQ(dict->at(1).paddle78.paddle_id, 23);

  // A board with three paddles ends the whole assembly.
  exec("DELETE FROM tof_db_paddle WHERE paddle_id = 23;");
  // Removing paddle 23 leaves board 1 with three paddles. The error stops `all()` and
  // `all_as_dict()` alike, even though board 2 is still intact.
  auto broken = ReadoutBoard::all();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, kFourPaddles);
  EXPECT_FALSE(ReadoutBoard::all_as_dict().has_value());

  // A board id above 50 makes the by-board query refuse: nothing.
  exec("DELETE FROM tof_db_paddle WHERE rb_id = 1;" + paddle_row(30, 51, 1, 2));
  LogCapture logs;
  // Only board 2 and paddle 30 on board 51 remain. The refusal for board 51 gives an empty inner
  // optional with one logged error, not the four-paddle error, even though board 51 has a single
  // paddle.
  auto refused = ReadoutBoard::all();
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->has_value());
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"We don't have any RBs with an ID > 50!"});
}

// With the paddle table gone, `all_as_dict()` still succeeds, with an empty map. Only the last two
// logged errors are pinned.
TEST_F(DatabaseReadoutBoards, NoPaddlesNoBoards) {
  exec("DROP TABLE tof_db_paddle;");
  LogCapture logs;
  auto dict = ReadoutBoard::all_as_dict();
  ASSERT_TRUE(dict.has_value());
  EXPECT_TRUE(dict->empty());
  ASSERT_GE(logs.errors().size(), 2u);
  const auto errors = logs.errors();
  EXPECT_EQ(errors[errors.size() - 2],
            "Can not get TofPaddle information from DB, and thus can't construct ReadoutBoard instances. Did you load "
            "the setup-env.sh shell?");
  EXPECT_EQ(errors.back(), "We can't find any readoutboards in the database!");
}

// ---------------------------------------------------- calibration files

void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

// Wraps the search so that an error becomes a test failure carrying its message. An empty optional
// then means only that no file matched, and a match is the bare file name, not a full path.
std::optional<std::string> newest(const std::filesystem::path& dir, uint8_t rb) {
  auto r = db::newest_calibration_file(dir.string(), rb);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : std::nullopt;
}

// Of the two stamped RB05 names, 240102_000000 beats 240101_120000. "RB05_latest" carries no stamp
// and is passed over. RB050_ and xRB05_ do not match board 5, even though their stamps are newer.
TEST(DatabaseCalibrationFile, NewestStampOfTheBoardWins) {
  TempDir tmp;
  // Glob characters in the directory name are taken literally.
  const auto dir = std::filesystem::path(tmp.path()) / "cal[ib]*?";
  std::filesystem::create_directory(dir);
  for (const char* n : {"RB05_240101_120000UTC.cali.tof.zelk", "RB05_240102_000000UTC.cali.tof.zelk",
                        "RB05_latest.cali.tof.zelk", "RB050_250101_000000UTC.cali.tof.zelk",
                        "xRB05_250101_000000UTC.cali.tof.zelk"})
    touch(dir / n);
  EXPECT_EQ(newest(dir, 5), "RB05_240102_000000UTC.cali.tof.zelk");
  // Board 50 looks for RB50_, which no file has; RB050_ does not count.
  EXPECT_EQ(newest(dir, 50), std::nullopt);
  // A missing directory gives no match rather than an error.
  EXPECT_EQ(newest(std::filesystem::path(tmp.path()) / "calib", 5), std::nullopt);  // no such directory

  // Two-digit years 70-99 are 19xx, 00-69 are 20xx; the start of 1970 itself
  // is never later than the starting point.
  const auto years = std::filesystem::path(tmp.path()) / "years";
  std::filesystem::create_directory(years);
  // The stamp needs no UTC suffix.
  touch(years / "RB07_700101_000000.tof");
  EXPECT_EQ(newest(years, 7), std::nullopt);
  touch(years / "RB07_991231_235959.tof");
  // 99 is read as 1999, which is later than 1970, so this file wins.
  EXPECT_EQ(newest(years, 7), "RB07_991231_235959.tof");
  touch(years / "RB07_691231_235959.tof");
  // 69 is read as 2069, which is later than 1999.
  EXPECT_EQ(newest(years, 7), "RB07_691231_235959.tof");
  // Of equal stamps the first in name order stays.
  touch(years / "RB07_a_691231_235959.tof");
  // "RB07_a_" still matches, so text between the board prefix and the stamp is allowed.
  EXPECT_EQ(newest(years, 7), "RB07_691231_235959.tof");
  // Board ids of three digits print whole.
  touch(years / "RB120_240101_000000");
  // Board 120 is matched as RB120_, with all three digits.
  EXPECT_EQ(newest(years, 120), "RB120_240101_000000");
}

// Each bad name sits alone in its directory. Hour 25, February 30 and month 13 each give a
// non-internal "input is out of range" error. A name byte that is not valid text gives an internal
// error instead.
TEST(DatabaseCalibrationFile, BadStampsAndNamesEndTheSearch) {
  struct Case {
    const char* name;
    bool internal;
    const char* message;
  };
  const Case cases[] = {
      {"RB05_240101_250000.tof", false, "input is out of range"},
      {"RB05_240230_000000.tof", false, "input is out of range"},
      {"RB05_241301_000000.tof", false, "input is out of range"},
      {"RB05_\xff_240101_000000.tof", true, "Unwrapping filename failed!"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    touch(std::filesystem::path(tmp.path()) / c.name);
    auto r = db::newest_calibration_file(std::filesystem::path(tmp.path()).string(), 5);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().internal, c.internal);
    EXPECT_EQ(r.error().message, c.message);
  }
  // 2024 is a leap year, so February 29 is valid. Second 60 is accepted and counts as later than
  // second 59.
  TempDir leap;
  touch(std::filesystem::path(leap.path()) / "RB05_240229_235960.tof");
  touch(std::filesystem::path(leap.path()) / "RB05_240229_235959.tof");
  EXPECT_EQ(newest(std::filesystem::path(leap.path()), 5), "RB05_240229_235960.tof");
}

// With no matching file, loading succeeds and logs one error. It still stores the given directory
// as the path and leaves the calibration (rb_id 9) untouched.
TEST(DatabaseCalibrationFile, NoMatchOnlyLogsAndKeepsTheCalibration) {
  TempDir tmp;
  ReadoutBoard rb;
  rb.rb_id = 5;
  rb.calibration.rb_id = 9;
  LogCapture logs;
  auto r = rb.load_calibration(std::filesystem::path(tmp.path()).string());
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(rb.calib_file_path, std::filesystem::path(tmp.path()).string());
  EXPECT_EQ(rb.calibration.rb_id, 9);
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"No matching calibration available for board 5!"});

  // Hour 99 makes the search fail, so loading fails. The path is still stored exactly as given,
  // trailing slash included, so it is assigned before the search.
  touch(std::filesystem::path(tmp.path()) / "RB05_240101_990000.tof");
  auto bad = rb.load_calibration(std::filesystem::path(tmp.path()).string() + "/");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(rb.calib_file_path, std::filesystem::path(tmp.path()).string() + "/");
}

// Only the newest file is read: the older file holds three junk bytes that would not unpack. The
// logged path is the directory, a slash, and the file name.
TEST(DatabaseCalibrationFile, NewestFileIsLoaded) {
  TempDir tmp;
  RBCalibrations cal;
  cal.rb_id = 5;
  cal.d_v = 12.5f;
  cal.v_inc[2][7] = 0.25f;
  auto packet = pack(cal);
  ASSERT_TRUE(packet.has_value());
  tmp.write("RB05_240102_000000UTC.cali.tof.zelk", packet->to_bytestream());
  tmp.write("RB05_240101_000000UTC.cali.tof.zelk", {1, 2, 3});

  ReadoutBoard rb;
  rb.rb_id = 5;
  LogCapture logs;
  ASSERT_TRUE(rb.load_calibration(tmp.path()).has_value());
  EXPECT_EQ(rb.calibration.rb_id, 5);
  EXPECT_EQ(rb.calibration.d_v, 12.5f);
  EXPECT_EQ(rb.calibration.v_inc[2][7], 0.25f);
  EXPECT_EQ(logs.messages(log::Level::Info),
            std::vector<std::string>{"Loading calibration from file: " + tmp.path() +
                                     "/RB05_240102_000000UTC.cali.tof.zelk"});

  // A newest file that does not load: a value error, calibration unchanged.
  tmp.write("RB05_240103_000000UTC.cali.tof.zelk", {1, 2, 3});
  // Junk in the newest file gives a non-internal error, and the previously loaded calibration (d_v
  // 12.5) is kept.
  auto bad = rb.load_calibration(tmp.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().internal);
  EXPECT_FALSE(bad.error().message.empty());
  EXPECT_EQ(rb.calibration.d_v, 12.5f);
}

// paddle12's A channel of -1 shows as A-side 255, the value's low byte as unsigned. The Ch labels
// are fixed text, independent of the paddles' channels.
TEST(DatabaseReadoutBoardText, EmbedsPaddlesAndCalibration) {
  ReadoutBoard rb;
  rb.rb_id = 5;
  rb.mtb_link_id = 4;
  rb.dsi = 2;
  rb.j = 3;
  rb.paddle12.rb_chA = -1;
  rb.paddle34.rb_chA = 3;
  rb.paddle56.rb_chA = 5;
  rb.paddle78.rb_chA = 7;
  rb.calib_file_path = "/data/cali";
  LogCapture logs;
  const std::string text = rb.to_string();
  EXPECT_TRUE(text.starts_with("<ReadoutBoard:\n  Board id    : 5\n  MTB Link ID : 4\n  DSI/J       : 2/3\n"
                               " **Connected paddles**\n  Ch0/1(1/2)  : " +
                               rb.paddle12.to_string() + "\n    A-side    : 255\n  Ch1/2(2/3)  : "))
      << text;
  EXPECT_NE(text.find("  Ch3/4(4/5)  : " + rb.paddle78.to_string() + "\n    A-side    : 7\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("** calibration will be loaded from this path:\n      \u21b3 /data/cali\n"
                             "  calibration : " +
                             rb.calibration.to_string() + ">"));
}

}  // namespace
}  // namespace tk
