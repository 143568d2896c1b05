#pragma once
// A small instrument database made by the test: the seven tables (declared
// without types, so values keep the storage class they are inserted with),
// in a temporary directory named by TARVIK_DB_URL for the test's lifetime.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace tk::testing {

inline constexpr const char* kSchema = R"sql(
CREATE TABLE tof_db_paddle (paddle_id, volume_id, panel_id, mtb_link_id, rb_id, rb_chA, rb_chB, ltb_id, ltb_chA,
  ltb_chB, pb_id, pb_chA, pb_chB, cable_len, dsi, j_rb, j_ltb, height, width, length, normal_x, normal_y, normal_z,
  global_pos_x_l0, global_pos_y_l0, global_pos_z_l0, global_pos_x_l0_A, global_pos_y_l0_A, global_pos_z_l0_A,
  global_pos_x_l0_B, global_pos_y_l0_B, global_pos_z_l0_B, coax_cable_time, harting_cable_time);
CREATE TABLE tof_db_trackerstrip (strip_id, layer, row, module, channel, global_pos_x_l0, global_pos_y_l0,
  global_pos_z_l0, global_pos_x_det_l0, global_pos_y_det_l0, global_pos_z_det_l0, principal_x, principal_y,
  principal_z, volume_id);
CREATE TABLE tof_db_trackerstripmask (data_id, strip_id, volume_id, utc_timestamp_start, utc_timestamp_stop, name,
  active);
CREATE TABLE tof_db_trackerstrippedestal (data_id, strip_id, volume_id, utc_timestamp_start, utc_timestamp_stop,
  name, pedestal_mean, pedestal_sigma, is_mean_value);
CREATE TABLE tof_db_trackerstripcmnnoise (data_id, strip_id, volume_id, utc_timestamp_start, utc_timestamp_stop,
  name, gain, pulse_chn, pulse_avg, gain_is_mean, pulse_is_mean);
CREATE TABLE tof_db_trackerstriptransferfunction (data_id, strip_id, volume_id, utc_timestamp_start,
  utc_timestamp_stop, name, pol_a2_0, pol_a2_1, pol_a2_2, pol_b3_0, pol_b3_1, pol_b3_2, pol_b3_3, pol_c3_0,
  pol_c3_1, pol_c3_2, pol_c3_3, pol_d3_0, pol_d3_1, pol_d3_2, pol_d3_3);
CREATE TABLE tof_db_tofpaddletimingconstant (data_id, paddle_id, volume_id, utc_timestamp_start,
  utc_timestamp_stop, name, version, timing_constant);
)sql";

// A database with the schema (empty tables); TARVIK_DB_URL names it.
class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() : file_(dir_.file("instrument.sqlite")), env_("TARVIK_DB_URL", file_) {
    exec(kSchema);
  }

  // Runs SQL on a writable connection of the test's own.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
  }

  // One paddle row: the given leading values, every other column 0.
  static std::string paddle_row(int paddle_id, int rb_id, int rb_chA, int rb_chB, int dsi = 1, int j_rb = 1,
                                int j_ltb = 1, int ltb_chA = 1, int ltb_chB = 2, int panel_id = 1,
                                long long volume_id = 100, int mtb_link_id = 0) {
    std::string v = std::to_string(paddle_id) + ", " + std::to_string(volume_id) + ", " + std::to_string(panel_id) +
                    ", " + std::to_string(mtb_link_id) + ", " + std::to_string(rb_id) + ", " +
                    std::to_string(rb_chA) + ", " + std::to_string(rb_chB) + ", 0, " + std::to_string(ltb_chA) +
                    ", " + std::to_string(ltb_chB) + ", 0, 0, 0, 0, " + std::to_string(dsi) + ", " +
                    std::to_string(j_rb) + ", " + std::to_string(j_ltb);
    for (int i = 17; i < 34; ++i) v += ", 0";
    return "INSERT INTO tof_db_paddle VALUES (" + v + ");";
  }

  TempDir dir_;
  std::string file_;
  ScopedEnv env_;
};

}  // namespace tk::testing
