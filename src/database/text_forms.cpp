// Human-readable text forms of the database records.
#include <string>

#include "database.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

// Integer zero-padded to two characters; the sign counts towards the width.
std::string two_digits(int64_t v) {
  // Formats the integer through the shared format helper; anything already two characters or
  // longer is returned as it is.
  std::string s = format("{}", v);
  // Only a one-character result gets the leading zero: 5 becomes "05", while 12, 123 and -5 come
  // back unchanged.
  if (s.size() < 2) s.insert(0, 1, '0');
  return s;
}

// Widens the float to double and passes it to fixed_text with 2 as the digit argument; every
// length, time, coordinate and direction printed below goes through here.
std::string two_decimals(float v) { return fixed_text(double(v), 2); }

// Builds one indented arrow line of three bracketed, comma-separated values; it ends without a
// newline, so each caller appends "\n" or the closing ">" itself.
std::string triple(float x, float y, float z) {
  return "    \u21b3 [" + two_decimals(x) + ", " + two_decimals(y) + ", " + two_decimals(z) + "]";
}

// The four lines every versioned record opens with.
std::string versioned_head(std::string_view type, int64_t id, std::string_view vid_label, int64_t volume_id,
                           int64_t start, int64_t stop) {
  // The result ends on the start/stop timestamps with no trailing newline, which is why every
  // versioned to_string begins each following field with "\n". The label argument carries its own
  // indentation and colon, so the volume id follows it directly.
  return format("<{} [{}]:\n{}{}\n   UTC Timestamps (Begin/End):\n   {}/{}", type, id, vid_label, volume_id, start,
                stop);
}

}  // namespace

// Builds the paddle's identifier, wiring, cable and geometry blocks into one multi-line string;
// only the last triple line closes it with ">".
std::string TofPaddle::to_string() const {
  std::string s;
  s += "<TofPaddle:\n** identifiers **\n";
  s += format("   pid                : {}\n", paddle_id);
  s += format("   vid                : {}\n", volume_id);
  s += format("   panel id           : {}\n", panel_id);
  s += "  ** connedtions **\n";
  // The DSI rows zero-pad the channel, e.g. ltb_chA 3 prints as "03", while the RB/CH, LTB/CH and
  // PB/CH rows below pad the board id and print the channel unpadded.
  s += format("   DSI/J/CH (LG) [A]  : {}  | {} | {}\n", dsi, j_ltb, two_digits(ltb_chA));
  s += format("   DSI/J/CH (HG) [A]  : {}  | {} | {}\n", dsi, j_rb, two_digits(rb_chA));
  s += format("   DSI/J/CH (LG) [B]  : {}  | {} | {}\n", dsi, j_ltb, two_digits(ltb_chB));
  s += format("   DSI/J/CH (HG) [B]  : {}  | {} | {}\n", dsi, j_rb, two_digits(rb_chB));
  s += format("   RB/CH         [A]  : {} | {}\n", two_digits(rb_id), rb_chA);
  s += format("   RB/CH         [B]  : {} | {}\n", two_digits(rb_id), rb_chB);
  s += format("   LTB/CH        [A]  : {} | {}\n", two_digits(ltb_id), ltb_chA);
  s += format("   LTB/CH        [B]  : {} | {}\n", two_digits(ltb_id), ltb_chB);
  s += format("   PB/CH         [A]  : {} | {}\n", two_digits(pb_id), pb_chA);
  s += format("   PB/CH         [B]  : {} | {}\n", two_digits(pb_id), pb_chB);
  s += format("   MTB Link ID        : {}\n", two_digits(mtb_link_id));
  s += "   cable len [cm] :\n";
  s += "    \u21b3 " + two_decimals(cable_len) + "\n";
  s += "    (Harting -> RB)\n";
  s += "   cable times [ns] (JAZ) :\n";
  // Both cable times share one arrow line, separated by a single space.
  s += "    \u21b3 " + two_decimals(coax_cable_time) + " " + two_decimals(harting_cable_time) + "\n";
  s += "  ** Coordinates (L0) & dimensions **\n";
  s += "   length, width, height [mm]\n";
  s += triple(length, width, height) + "\n";
  s += "   center [mm]:\n";
  // Center, A-side and B-side positions are read from the stored L0 fields directly, one triple
  // line each.
  s += triple(global_pos_x_l0, global_pos_y_l0, global_pos_z_l0) + "\n";
  s += "   normal vector:\n";
  s += triple(normal_x, normal_y, normal_z) + "\n";
  s += "   A-side [mm]:\n";
  s += triple(global_pos_x_l0_A, global_pos_y_l0_A, global_pos_z_l0_A) + "\n";
  s += "   B-side [mm]:\n";
  s += triple(global_pos_x_l0_B, global_pos_y_l0_B, global_pos_z_l0_B) + ">";
  return s;
}

std::string TrackerStrip::to_string() const {
  // Unlike the paddle form there is no identifier block; the strip id goes into the opening line.
  std::string s = format("<TrackerStrip [{}]:\n", strip_id);
  s += format("   vid                : {}\n", volume_id);
  s += format("   layer              : {}\n", layer);
  s += format("   row                : {}\n", row);
  s += format("   module             : {}\n", module);
  s += format("   channel            : {}\n", channel);
  s += "   strip center [mm]:\n";
  s += triple(global_pos_x_l0, global_pos_y_l0, global_pos_z_l0) + "\n";
  s += "   detector (disk) center [mm]:\n";
  s += triple(global_pos_x_det_l0, global_pos_y_det_l0, global_pos_z_det_l0) + "\n";
  s += "   strip principal direction:\n";
  // The principal direction is the last line and gets no trailing newline.
  s += triple(principal_x, principal_y, principal_z);
  return s;
}

std::string TrackerStripMask::to_string() const {
  std::string s = versioned_head("TrackerStripMask", strip_id, "   vid           : ", volume_id, utc_timestamp_start,
                                 utc_timestamp_stop);
  // The name line appears only when the optional holds a value; a record without a set name goes
  // straight on to the active flag.
  if (name) s += "\n   name        : " + *name;
  s += format("\n   active        : {}", active);
  return s;
}

std::string TrackerStripPedestal::to_string() const {
  std::string s = versioned_head("TrackerStripPedestal", strip_id, "   vid            : ", volume_id,
                                 utc_timestamp_start, utc_timestamp_stop);
  if (name) s += "\n   name : " + *name;
  s += format("\n   pedestal_mean  : {}", pedestal_mean);
  s += format("\n   pedestal_sigma : {}", pedestal_sigma);
  s += format("\n   is_mean_value  : {}", is_mean_value);
  return s;
}

std::string TrackerStripCmnNoise::to_string() const {
  std::string s = versioned_head("TrackerStripCmnNoise", strip_id, "   vid              : ", volume_id,
                                 utc_timestamp_start, utc_timestamp_stop);
  // The two mean-value flags are printed as notice lines ahead of the name, each only when it is
  // set.
  if (gain_is_mean) s += "\n -- Gain is mean value!";
  if (pulse_is_mean) s += "\n -- Pulse is mean value!";
  if (name) s += "\n   name     : " + *name;
  // All three values share one line, which also closes the record with ">".
  s += format("\n   gain : {} pulse ch : {} pulse avg : {}>", gain, pulse_chn, pulse_avg);
  return s;
}

std::string TrackerStripTransferFunction::to_string() const {
  std::string s = versioned_head("TrackerStripTransferFunction", strip_id, "   vid           : ", volume_id,
                                 utc_timestamp_start, utc_timestamp_stop);
  if (name) s += "\n   name     : " + *name;
  // The four pieces mirror the four branches of transfer_fn, each listing its coefficients by
  // ascending index.
  s += format("\n  Poly A {}*adc + {}*adc + {}*(adc**2) for adc < 190", pol_a2_0, pol_a2_1, pol_a2_2);
  s += format("\n  Poly B    :{}*adc + {}*adc + {}*(adc**2) + {}*(adc**3) for 190 < adc <= 500", pol_b3_0, pol_b3_1,
              pol_b3_2, pol_b3_3);
  s += format("\n  Poly C    :{}*adc + {}*adc + {}*(adc**2) + {}*(adc**3) for 500 < adc <= 900", pol_c3_0, pol_c3_1,
              pol_c3_2, pol_c3_3);
  s += format("\n  Poly D    :{}*adc + {}*adc + {}*(adc**2) + {}*(adc**3) for 900 < adc <= 1600>", pol_d3_0,
              pol_d3_1, pol_d3_2, pol_d3_3);
  return s;
}

std::string TofPaddleTimingConstant::to_string() const {
  std::string s = versioned_head("TofPaddleTimingConstant", paddle_id, "   vid           : ", volume_id,
                                 utc_timestamp_start, utc_timestamp_stop);
  if (name) s += "\n   name        : " + *name;
  // version is optional as well and is printed only when present, after the optional name.
  if (version) s += format("\n   version        : {}", *version);
  s += format("\n   timing const.    : {}", timing_constant);
  return s;
}

}  // namespace tk
