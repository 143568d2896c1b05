// Row decoders of the seven tables: columns are read by position, in the
// select order of the statements, each with the accessor of its field type.
#include "database.hpp"

namespace tk::db {

namespace {

// There is one overload per field type, each calling the matching RowReader accessor. Overloads
// bind by exact field type, so a record field of any other type would not compile here.
Result<void, QueryError> read_one(RowReader& r, int16_t& f) {
  auto v = r.i16();
  if (!v) return unexpected(std::move(v.error()));
  f = *v;
  return {};
}
Result<void, QueryError> read_one(RowReader& r, int32_t& f) {
  auto v = r.i32();
  if (!v) return unexpected(std::move(v.error()));
  f = *v;
  return {};
}
Result<void, QueryError> read_one(RowReader& r, int64_t& f) {
  auto v = r.i64();
  if (!v) return unexpected(std::move(v.error()));
  f = *v;
  return {};
}
Result<void, QueryError> read_one(RowReader& r, float& f) {
  auto v = r.f32();
  if (!v) return unexpected(std::move(v.error()));
  f = *v;
  return {};
}
Result<void, QueryError> read_one(RowReader& r, bool& f) {
  auto v = r.boolean();
  if (!v) return unexpected(std::move(v.error()));
  f = *v;
  return {};
}
// The two optional overloads are the only ones that accept a NULL column.
Result<void, QueryError> read_one(RowReader& r, std::optional<std::string>& f) {
  auto v = r.opt_text();
  if (!v) return unexpected(std::move(v.error()));
  f = std::move(*v);
  return {};
}
Result<void, QueryError> read_one(RowReader& r, std::optional<int32_t>& f) {
  auto v = r.opt_i32();
  if (!v) return unexpected(std::move(v.error()));
  f = *v;
  return {};
}

// Reads the fields in argument order and stops at the first failure.
template <class... F>
Result<void, QueryError> read_fields(RowReader& r, F&... fields) {
  // The && fold stores each field's result in res and goes on only while reads succeed. After a
  // failure the later fields keep their defaults and res holds that first error; with no fields
  // the default success stays.
  Result<void, QueryError> res;
  (void)((res = read_one(r, fields), res.has_value()) && ...);
  return res;
}

template <class T, class... F>
Result<T, QueryError> finish(T&& record, Result<void, QueryError> res) {
  // On failure the half-filled record is dropped and only the error is returned.
  if (!res) return unexpected(std::move(res.error()));
  return std::move(record);
}

}  // namespace

template <>
Result<TofPaddle, QueryError> RowDecoder<TofPaddle>::decode(RowReader& r) {
  TofPaddle p;
  // The order of the arguments must match the column order of the paddle select. Two same-typed
  // fields swapped would decode silently into the wrong members, and a row with too few columns
  // fails at the first missing one.
  auto res = read_fields(r, p.paddle_id, p.volume_id, p.panel_id, p.mtb_link_id, p.rb_id, p.rb_chA, p.rb_chB,
                         p.ltb_id, p.ltb_chA, p.ltb_chB, p.pb_id, p.pb_chA, p.pb_chB, p.cable_len, p.dsi, p.j_rb,
                         p.j_ltb, p.height, p.width, p.length, p.normal_x, p.normal_y, p.normal_z,
                         p.global_pos_x_l0, p.global_pos_y_l0, p.global_pos_z_l0, p.global_pos_x_l0_A,
                         p.global_pos_y_l0_A, p.global_pos_z_l0_A, p.global_pos_x_l0_B, p.global_pos_y_l0_B,
                         p.global_pos_z_l0_B, p.coax_cable_time, p.harting_cable_time);
  return finish(std::move(p), std::move(res));
}

template <>
Result<TrackerStrip, QueryError> RowDecoder<TrackerStrip>::decode(RowReader& r) {
  TrackerStrip s;
  auto res = read_fields(r, s.strip_id, s.layer, s.row, s.module, s.channel, s.global_pos_x_l0, s.global_pos_y_l0,
                         s.global_pos_z_l0, s.global_pos_x_det_l0, s.global_pos_y_det_l0, s.global_pos_z_det_l0,
                         s.principal_x, s.principal_y, s.principal_z, s.volume_id);
  return finish(std::move(s), std::move(res));
}

template <>
Result<TrackerStripMask, QueryError> RowDecoder<TrackerStripMask>::decode(RowReader& r) {
  TrackerStripMask m;
  // The five versioned decoders start with the same six fields: data id, strip id (paddle id for
  // timing constants), volume id, start and stop timestamps and set name. name goes through the
  // optional text reader, so a NULL set name is accepted.
  auto res = read_fields(r, m.data_id, m.strip_id, m.volume_id, m.utc_timestamp_start, m.utc_timestamp_stop, m.name,
                         m.active);
  return finish(std::move(m), std::move(res));
}

template <>
Result<TrackerStripPedestal, QueryError> RowDecoder<TrackerStripPedestal>::decode(RowReader& r) {
  TrackerStripPedestal m;
  auto res = read_fields(r, m.data_id, m.strip_id, m.volume_id, m.utc_timestamp_start, m.utc_timestamp_stop, m.name,
                         m.pedestal_mean, m.pedestal_sigma, m.is_mean_value);
  return finish(std::move(m), std::move(res));
}

template <>
Result<TrackerStripCmnNoise, QueryError> RowDecoder<TrackerStripCmnNoise>::decode(RowReader& r) {
  TrackerStripCmnNoise m;
  auto res = read_fields(r, m.data_id, m.strip_id, m.volume_id, m.utc_timestamp_start, m.utc_timestamp_stop, m.name,
                         m.gain, m.pulse_chn, m.pulse_avg, m.gain_is_mean, m.pulse_is_mean);
  return finish(std::move(m), std::move(res));
}

template <>
Result<TrackerStripTransferFunction, QueryError> RowDecoder<TrackerStripTransferFunction>::decode(RowReader& r) {
  TrackerStripTransferFunction m;
  // There are twenty-one columns: the six shared ones, then the a2 group (three values), then the
  // b3, c3 and d3 groups (four each), in that order.
  auto res = read_fields(r, m.data_id, m.strip_id, m.volume_id, m.utc_timestamp_start, m.utc_timestamp_stop, m.name,
                         m.pol_a2_0, m.pol_a2_1, m.pol_a2_2, m.pol_b3_0, m.pol_b3_1, m.pol_b3_2, m.pol_b3_3,
                         m.pol_c3_0, m.pol_c3_1, m.pol_c3_2, m.pol_c3_3, m.pol_d3_0, m.pol_d3_1, m.pol_d3_2,
                         m.pol_d3_3);
  return finish(std::move(m), std::move(res));
}

template <>
Result<TofPaddleTimingConstant, QueryError> RowDecoder<TofPaddleTimingConstant>::decode(RowReader& r) {
  TofPaddleTimingConstant m;
  // Here version comes between the set name and the timing constant.
  auto res = read_fields(r, m.data_id, m.paddle_id, m.volume_id, m.utc_timestamp_start, m.utc_timestamp_stop,
                         m.name, m.version, m.timing_constant);
  return finish(std::move(m), std::move(res));
}

}  // namespace tk::db
