/*
 * Encodes, decodes and shows the master-trigger heartbeat. to_bytestream writes head, fields in
 * wire order and tail; decode_fields reads the same body back once from_bytestream has located the
 * record through decode_fixed, so the two must change together whenever the layout does. kCounters
 * and blocked_rate_field serve both directions: the first fixes the order of the nine u64
 * counters, the second picks the single blocked-rate member that travels with the primary trigger
 * type. get and display give the monitoring and text views of a record.
 */
#include "monitoring/heartbeats/master_trigger_hb.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

namespace {

using HB = MasterTriggerHB;

// n_events .. rb_lost_rate, in wire order.
constexpr std::array<uint64_t HB::*, 9> kCounters{
    &HB::n_events,   &HB::evq_num_events_last, &HB::evq_num_events_avg, &HB::n_ev_unsent, &HB::n_ev_missed,
    &HB::trate,      &HB::lost_trate,          &HB::clock_rate,         &HB::rb_lost_rate};

// Runs one parser. On failure it copies the error into err and returns false, leaving field
// untouched, so a chain joined by && stops at the first bad read and err holds that read's error.
template <class T, class F>
bool read_into(T& field, F&& parse, ByteView stream, size_t& pos, SerializationError& err) {
  auto v = parse(stream, pos);
  if (!v) {
    err = v.error();
    return false;
  }
  field = *v;
  return true;
}

}  // namespace

// Unknown and every type not listed give nullptr, so each caller tests the result before using it.
uint16_t MasterTriggerHB::* MasterTriggerHB::blocked_rate_field(TriggerType t) {
  switch (t) {
    case TriggerType::Any: return &HB::any_blocked_rate;
    case TriggerType::Track: return &HB::track_blocked_rate;
    case TriggerType::TrackCentral: return &HB::trkctrl_blocked_rate;
    case TriggerType::Zelk: return &HB::zelk_blocked_rate;
    case TriggerType::TrackUmbCentral: return &HB::trkumbctrl_blocked;
    default: return nullptr;
  }
}

Result<MasterTriggerHB> MasterTriggerHB::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<MasterTriggerHB>(stream, pos);
}

// Reads the body between head and tail in exactly the order to_bytestream writes it. The enum
// codes are kept as raw bytes and converted only after every read has succeeded.
Result<MasterTriggerHB> MasterTriggerHB::decode_fields(ByteView s, size_t& pos) {
  HB hb;
  SerializationError err{};
  uint8_t version = 0, trigger = 0, combo = 0;
  uint16_t blocked = 0;
  bool ok = read_into(version, parse_u8, s, pos, err) && read_into(hb.total_elapsed, parse_u64, s, pos, err) &&
            read_into(trigger, parse_u8, s, pos, err) && read_into(combo, parse_u8, s, pos, err);
  // The loop still runs all nine times once ok is false, but the short circuit skips the reads.
  for (auto f : kCounters) ok = ok && read_into(hb.*f, parse_u64, s, pos, err);
  ok = ok && read_into(hb.prescale_track, parse_f32, s, pos, err) &&
       read_into(hb.prescale_zelk, parse_f32, s, pos, err) &&
       read_into(hb.tiu_ignore_deadtime, parse_bool, s, pos, err) &&
       read_into(hb.tiu_timeout_cnt, parse_u64, s, pos, err) && read_into(hb.tiu_busy_rate, parse_u16, s, pos, err) &&
       read_into(hb.trg_lost_trg_rate, parse_u16, s, pos, err) && read_into(blocked, parse_u16, s, pos, err) &&
       read_into(hb.prescale_bypass, parse_bool, s, pos, err);
  // A short or bad read drops the partial record and returns the first error.
  if (!ok) return unexpected(err);
  hb.version = protocol_version_from_u8(version);
  hb.trigger_type = trigger_type_from_u8(trigger);
  hb.combo_trig_type = trigger_type_from_u8(combo);
  // The one blocked-rate value goes to the member chosen by the primary trigger type, and the
  // other four stay 0; for a type with no member the value is dropped. E.g. trigger Zelk with 42
  // on the wire gives zelk_blocked_rate 42.
  if (auto field = blocked_rate_field(hb.trigger_type)) hb.*field = blocked;
  return hb;
}

// 111 bytes: 2 head, 11 for version, time and trigger codes, 72 for the counters, 8 for the
// prescales, 15 for the TIU, rate and blocked fields, 1 for bypass, 2 tail.
Bytes MasterTriggerHB::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, to_u8(version));
  put_u64(out, total_elapsed);
  put_u8(out, to_u8(trigger_type));
  put_u8(out, to_u8(combo_trig_type));
  for (auto f : kCounters) put_u64(out, this->*f);
  put_f32(out, prescale_track);
  put_f32(out, prescale_zelk);
  put_bool(out, tiu_ignore_deadtime);
  put_u64(out, tiu_timeout_cnt);
  put_u16(out, tiu_busy_rate);
  put_u16(out, trg_lost_trg_rate);
  auto field = blocked_rate_field(trigger_type);
  // With no member for the trigger type, a 0 fills these two bytes so the record keeps its size.
  put_u16(out, field ? this->*field : uint16_t(0));
  put_bool(out, prescale_bypass);
  put_u16(out, TAIL);
  return out;
}

// Builds a record that reads back unchanged. Only the member the trigger type selects gets a
// blocked rate, since the others would come back as 0 and the defaulted == would then fail.
MasterTriggerHB MasterTriggerHB::from_random() {
  HB hb;
  hb.version = protocol_version_random();
  hb.trigger_type = trigger_type_from_random();
  hb.combo_trig_type = trigger_type_from_random();
  for (auto f : {&HB::total_elapsed, &HB::n_events, &HB::evq_num_events_last, &HB::evq_num_events_avg,
                 &HB::n_ev_unsent, &HB::n_ev_missed, &HB::clock_rate, &HB::tiu_timeout_cnt})
    hb.*f = random_uint<uint64_t>();
  // These three u64 rates get values in the 16-bit range.
  for (auto f : {&HB::trate, &HB::lost_trate, &HB::rb_lost_rate}) hb.*f = random_uint<uint16_t>();
  hb.tiu_busy_rate = random_uint<uint16_t>();
  hb.trg_lost_trg_rate = random_uint<uint16_t>();
  hb.prescale_track = random_unit_float();
  hb.prescale_zelk = random_unit_float();
  if (auto field = blocked_rate_field(hb.trigger_type)) hb.*field = random_uint<uint16_t>();
  hb.tiu_ignore_deadtime = random_bool();
  hb.prescale_bypass = random_bool();
  return hb;
}

// Counters above 2^24 lose precision as floats, e.g. 16777217 becomes 16777216.
std::optional<float> MasterTriggerHB::get(std::string_view name) const {
  auto f = [](auto v) { return static_cast<float>(v); };
  if (name == "total_elapsed") return f(total_elapsed);
  if (name == "trigger_type") return f(to_u8(trigger_type));
  if (name == "combo_trig_type") return f(to_u8(combo_trig_type));
  if (name == "n_events") return f(n_events);
  if (name == "evq_num_events_last") return f(evq_num_events_last);
  if (name == "evq_num_events_avg") return f(evq_num_events_avg);
  if (name == "n_ev_unsent") return f(n_ev_unsent);
  if (name == "n_ev_missed") return f(n_ev_missed);
  if (name == "trate") return f(trate);
  if (name == "lost_trate") return f(lost_trate);
  if (name == "clock_rate") return f(clock_rate);
  if (name == "rb_lost_rate") return f(rb_lost_rate);
  if (name == "prescale_track") return prescale_track;
  if (name == "prescale_zelk") return prescale_zelk;
  if (name == "tiu_ignore_deadtime") return tiu_ignore_deadtime ? 1.0f : 0.0f;
  if (name == "tiu_timeout_cnt") return f(tiu_timeout_cnt);
  if (name == "tiu_busy_rate") return f(tiu_busy_rate);
  if (name == "trg_lost_trg_rate") return f(trg_lost_trg_rate);
  if (name == "zelk_blocked_rate") return f(zelk_blocked_rate);
  if (name == "track_blocked_rate") return f(track_blocked_rate);
  if (name == "any_blocked_rate") return f(any_blocked_rate);
  if (name == "trkctrl_blocked_rate") return f(trkctrl_blocked_rate);
  if (name == "trkumbctrl_blocked") return f(trkumbctrl_blocked);
  if (name == "prescale_bypass") return prescale_bypass ? 1.0f : 0.0f;
  return std::nullopt;
}

// Prescale lines appear only for a known protocol version, only the primary type's blocked rate is
// shown, and the unsent and missed counts appear only when nonzero.
std::string display(const MasterTriggerHB& hb) {
  const std::string dashes = "\n ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄";
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string s = "<MasterTriggerHBs (version : " + display(hb.version) + ")";
  s += "\n 🪐 🪐 🪐 🪐 🪐 MTB HEARTBEAT 🪐 🪐 🪐 🪐 🪐 ";
  s += format("\n MET (Mission Elapsed Time)        : {} sec", hb.total_elapsed);
  s += "\n Primary trigger type              : " + display(hb.trigger_type);
  s += "\n Secondary trigger type            : " + display(hb.combo_trig_type);
  if (hb.version != ProtocolVersion::Unknown) {
    s += "\n Primary trigger prescale          : " + fixed_text(hb.prescale_zelk, 4);
    s += "\n Secondary trigger prescale        : " + fixed_text(hb.prescale_track, 4);
    s += std::string("\n Bypass presecale?                 : ") + flag(hb.prescale_bypass);
  }
  s += dashes;
  // No guard: a zero elapsed time shows inf (or NaN), as the flight software prints it.
  const double rate = static_cast<double>(hb.n_events) / static_cast<double>(hb.total_elapsed);
  // E.g. 600 events over 300 s show as 2.00 Hz.
  s += "\n total trigger rate, recorded:     : " + fixed_text(rate, 2) + " Hz";
  s += format("\n total trigger rate, from register : {} Hz", hb.trate);
  s += dashes;
  s += format("\n lost total trg rate, from register: {} Hz", hb.lost_trate);
  s += format("\n trigger lost rate, from register  : {} Hz", hb.trg_lost_trg_rate);
  s += format("\n RB lost rate, from register       : {} Hz", hb.rb_lost_rate);
  s += format("\n TIU lost rate, from register      : {} HZ", hb.tiu_busy_rate);
  s += "\n";
  switch (hb.trigger_type) {
    case TriggerType::Any: s += format("\n Any trigger blocked rate      : {}", hb.any_blocked_rate); break;
    case TriggerType::Track: s += format("\n Track trigger blocked rate    : {}", hb.track_blocked_rate); break;
    case TriggerType::TrackCentral:
      s += format("\n Track central blocked rate    : {}", hb.trkctrl_blocked_rate);
      break;
    case TriggerType::Zelk: s += format("\n ZELK trigger blocked rate     : {}", hb.zelk_blocked_rate); break;
    case TriggerType::TrackUmbCentral:
      s += format("\n TrackUmbCentral blocked rate  : {}", hb.trkumbctrl_blocked);
      break;
    default: s += "\n register not implemented for " + display(hb.trigger_type) + " trigger blocked rate";
  }
  s += dashes;
  s += format("\n Num. recorded Events        : {}", hb.n_events);
  s += format("\n MTB clock rate              : {}", hb.clock_rate);
  s += "\n";
  s += std::string("\n Using TOF fixed deadtime?         : ") + flag(hb.tiu_ignore_deadtime);
  s += format("\n Fixed deadtime (*10ns)      : {}", hb.tiu_timeout_cnt);
  s += dashes;
  s += format("\n Last MTB EVQ size           : {}", hb.evq_num_events_last);
  s += format("\n Avg. MTB EVQ size (per 30s ): {}", hb.evq_num_events_avg);
  if (hb.n_ev_unsent != 0) s += format("\n Num. sent errors        : {}", hb.n_ev_unsent);
  if (hb.n_ev_missed != 0) s += format("\n Num. missed events      : {}", hb.n_ev_missed);
  s += "\n 🪐 🪐 🪐 🪐 🪐 END HEARTBEAT 🪐 🪐 🪐 🪐 🪐 ";
  return s;
}

}  // namespace tk
