/*
 * Encodes and decodes the event builder heartbeat, whose body layout depends on a version held in
 * the top two bits of its first u64, next to a 62-bit MET. Member-pointer tables fix the wire
 * order once. V1 stores the 18 common fields, three timeout counters and the extra counters as
 * u32; any other version stores only the 18 common fields as u64. decode_fields, to_bytestream and
 * from_random walk the same tables, and get maps names onto the common table by position. The
 * fraction helpers and display route every division through ratio.
 */
#include "monitoring/heartbeats/event_builder_hb.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

namespace {

using HB = EventBuilderHB;

// MET keeps the low 62 bits of the first u64; the top two bits carry the version. A met_seconds of
// 2^62 + 5 is written and read back as 5.
constexpr uint64_t kMetMask = (uint64_t(1) << 62) - 1;

// The body fields common to every version, in wire order.
constexpr std::array<uint32_t HB::*, 18> kCommonFields{
    &HB::n_mte_received_tot,   &HB::n_rbe_received_tot,   &HB::n_rbe_per_te,      &HB::n_rbe_discarded_tot,
    &HB::n_mte_skipped,        &HB::n_timed_out,          &HB::n_sent,            &HB::delta_mte_rbe,
    &HB::event_cache_size,     &HB::drs_bsy_lost_hg_hits, &HB::rbe_wo_mte,        &HB::mte_receiver_cbc_len,
    &HB::rbe_receiver_cbc_len, &HB::tp_sender_cbc_len,    &HB::n_rbe_per_loop,    &HB::n_rbe_from_past,
    &HB::n_rbe_orphan,         &HB::data_mangled_ev};
// Followed in the V1 body by these three and the 15 extra counters.
constexpr std::array<uint32_t HB::*, 3> kV1Fields{&HB::n_timed_out_combo, &HB::n_timed_out_base,
                                                  &HB::n_timed_out_combo_base};

// A zero denominator gives 0.0, so fractions and percentages show 0.00 rather than NaN or inf.
double ratio(uint64_t num, uint64_t den) {
  return den == 0 ? 0.0 : static_cast<double>(num) / static_cast<double>(den);
}

}  // namespace

Result<EventBuilderHB> EventBuilderHB::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<EventBuilderHB>(stream, pos);
}

Result<EventBuilderHB> EventBuilderHB::decode_fields(ByteView stream, size_t& pos) {
  EventBuilderHB hb;
  auto header = parse_u64(stream, pos);
  if (!header) return unexpected(header.error());
  // Bits 62 and 63 of the header pick the version, kept in place as bits 6 and 7 of a byte (mask
  // 0xC0). The lower six bits of that byte belong to MET and are dropped here.
  hb.version = protocol_version_from_u8(static_cast<uint8_t>((*header >> 56) & 0xC0));
  hb.met_seconds = *header & kMetMask;
  if (hb.version == ProtocolVersion::V1) {
    // Reads one u32 into a field and returns the parse error, if any, so each loop below stops at
    // the first short read.
    auto read = [&](uint32_t& field) -> std::optional<SerializationError> {
      auto v = parse_u32(stream, pos);
      if (!v) return v.error();
      field = *v;
      return std::nullopt;
    };
    for (auto f : kCommonFields)
      if (auto e = read(hb.*f)) return unexpected(*e);
    for (auto f : kV1Fields)
      if (auto e = read(hb.*f)) return unexpected(*e);
    for (auto& c : hb.extra_counters)
      if (auto e = read(c)) return unexpected(*e);
  } else {
    // The older bodies hold the common fields as 64-bit values; only their
    // low 32 bits are kept.
    for (auto f : kCommonFields) {
      auto v = parse_u64(stream, pos);
      if (!v) return unexpected(v.error());
      hb.*f = static_cast<uint32_t>(*v);
    }
  }
  return hb;
}

// Mirrors decode_fields. The version byte is shifted into the top byte and ORed over the masked
// MET, followed by the u32 V1 body or the u64 body of any other version. The non-V1 form is 2 + 8
// + 18 × 8 + 2 = 156 bytes.
Bytes EventBuilderHB::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u64(out, (uint64_t(to_u8(version)) << 56) | (met_seconds & kMetMask));
  if (version == ProtocolVersion::V1) {
    for (auto f : kCommonFields) put_u32(out, this->*f);
    for (auto f : kV1Fields) put_u32(out, this->*f);
    for (uint32_t c : extra_counters) put_u32(out, c);
  } else {
    for (auto f : kCommonFields) put_u64(out, this->*f);
  }
  put_u16(out, TAIL);
  return out;
}

// Always V1, the layout that puts every counter on the wire; MET is masked to 62 bits as in the
// header.
EventBuilderHB EventBuilderHB::from_random() {
  EventBuilderHB hb;
  hb.version = ProtocolVersion::V1;
  hb.met_seconds = random_uint<uint64_t>() & kMetMask;
  for (auto f : kCommonFields) hb.*f = random_uint<uint32_t>();
  for (auto f : kV1Fields) hb.*f = random_uint<uint32_t>();
  for (auto& c : hb.extra_counters) c = random_uint<uint32_t>();
  return hb;
}

// Fields reachable by name: board_id is always 0, then met_seconds, timestamp, n_timed_out_combo,
// event_id_cache_size and the 18 common ones. n_timed_out_base, n_timed_out_combo_base and the
// extra counters have no name and give no value.
std::optional<float> EventBuilderHB::get(std::string_view name) const {
  if (name == "board_id") return 0.0f;
  if (name == "met_seconds") return static_cast<float>(met_seconds);
  if (name == "timestamp") return static_cast<float>(timestamp);
  if (name == "n_timed_out_combo") return static_cast<float>(n_timed_out_combo);
  if (name == "event_id_cache_size") return static_cast<float>(event_id_cache_size);
  // Position i names kCommonFields[i], so the two lists must keep the same order.
  static constexpr std::array<std::string_view, 18> names{
      "n_mte_received_tot",   "n_rbe_received_tot",   "n_rbe_per_te",   "n_rbe_discarded_tot",
      "n_mte_skipped",        "n_timed_out",          "n_sent",         "delta_mte_rbe",
      "event_cache_size",     "drs_bsy_lost_hg_hits", "rbe_wo_mte",     "mte_receiver_cbc_len",
      "rbe_receiver_cbc_len", "tp_sender_cbc_len",    "n_rbe_per_loop", "n_rbe_from_past",
      "n_rbe_orphan",         "data_mangled_ev"};
  for (size_t i = 0; i < names.size(); ++i)
    if (name == names[i]) return static_cast<float>(this->*kCommonFields[i]);
  return std::nullopt;
}

double EventBuilderHB::mangled_frac() const { return ratio(data_mangled_ev, n_mte_received_tot); }
double EventBuilderHB::drs_lost_frac() const { return ratio(drs_bsy_lost_hg_hits, n_rbe_received_tot); }
double EventBuilderHB::average_rbe_te() const { return ratio(n_rbe_per_te, n_sent); }
double EventBuilderHB::timed_out_frac() const {
  // Summed in 64 bits: 3000000000 + 2000000000 would wrap a u32, whose maximum is 4294967295.
  return ratio(uint64_t(n_timed_out) + uint64_t(n_timed_out_combo), n_sent);
}
double EventBuilderHB::nrbe_discarded_frac() const { return ratio(n_rbe_discarded_tot, n_rbe_received_tot); }
double EventBuilderHB::timed_out_combo_frac() const { return ratio(n_timed_out_combo, n_timed_out_combo_base); }
double EventBuilderHB::incoming_vs_outgoing_mte() const { return ratio(n_mte_received_tot, n_sent); }

std::string display(const EventBuilderHB& hb) {
  const std::string sep = "\n ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄ ┄";
  auto two = [](double v) { return fixed_text(v, 2); };
  // ratio × 100 with two decimals and a percent sign: 25 of 200 gives "12.50%", and a zero
  // denominator gives "0.00%".
  auto percent = [](uint64_t num, uint64_t den) { return fixed_text(ratio(num, den) * 100.0, 2) + "%"; };

  std::string s = "<EVTBLDRHearbeat:   ";
  s += "\n ⭐ ⭐ ⭐ ⭐ ⭐ EVENTBUILDER HEARTBTEAT ⭐ ⭐ ⭐ ⭐ ⭐ ";
  s += format("\n Mission elapsed time (MET) [s]             : {}", hb.met_seconds);
  s += format("\n Num. TofEvents sent                        : {}", hb.n_sent);
  s += "\n";
  s += format("\n Size of event cache                        : {}", hb.event_cache_size);
  s += "\n";
  s += format("\n Num. TofEvents timed out                   : {}", hb.n_timed_out);
  s += format("\n Num. TofEvents timed out (combo)           : {}", hb.n_timed_out_combo);
  s += "\n Percent events timed out                   : " + percent(hb.n_timed_out, hb.n_timed_out_base);
  s += "\n Percent events timed out (combo)           : " +
       percent(hb.n_timed_out_combo, hb.n_timed_out_combo_base);
  // With no MTEvents received, the mangling share is reported as not computable rather than as
  // 0.00%.
  if (hb.n_mte_received_tot != 0) {
    s += sep;
    s += format("\n Num. evts with ANY data mangling           : {}", hb.data_mangled_ev);
    s += "\n Per. evts with ANY data mangling           : " + percent(hb.data_mangled_ev, hb.n_mte_received_tot);
  } else {
    s += "\n Percent events with data mangling: unable to calculate";
  }
  s += sep;
  s += format("\n Received MTEvents (from MTB)               : {}", hb.n_mte_received_tot);
  s += format("\n Skipped MTEvents (gaps in rising event ids): {}", hb.n_mte_skipped);
  // Printed even when n_sent is 0, in which case ratio makes it 0.00.
  s += "\n Num. MTBEvevents / Num. TofEvents sent     : " + two(ratio(hb.n_mte_received_tot, hb.n_sent));
  s += sep;
  s += format("\n Received RBEvents                          : {}", hb.n_rbe_received_tot);
  s += format("\n RBEvents Discarded Total                   : {}", hb.n_rbe_discarded_tot);
  s += "\n Percent RBEvents discarded                 : " + percent(hb.n_rbe_discarded_tot, hb.n_rbe_received_tot);
  s += format("\n DRS4 busy lost RBEvents                    : {}", hb.drs_bsy_lost_hg_hits);
  s += "\n Percent DRS4 busy lost RBEvents            : " +
       percent(hb.drs_bsy_lost_hg_hits, hb.n_rbe_received_tot);
  s += "\n";
  s += format("\n Num. RBEvents with evid from past          : {}", hb.n_rbe_from_past);
  s += format("\n Num. RBEvents with evid from future        : {}", hb.n_rbe_orphan);
  s += format(
      "\n RBEvents which do not find their MTEvent \n\n                      in the channel on the first try"
      "                : {}",
      hb.rbe_wo_mte);
  // The RBEvent ratios appear only when both denominators are nonzero.
  if (hb.n_sent != 0 && hb.n_mte_received_tot != 0) {
    s += "\n";
    s += "\n num. RBEvents / num. TofEvts sent           : " + two(ratio(hb.n_rbe_received_tot, hb.n_sent));
    s += "\n num. RBEvents / num. MTEvents received      : " +
         two(ratio(hb.n_rbe_received_tot, hb.n_mte_received_tot));
  }
  s += format("\n n_rbe_per_loop                                  : {}", hb.n_rbe_per_loop);
  s += sep;
  s += format("\n Ch. len MTE Receiver                      : {}", hb.mte_receiver_cbc_len);
  s += format("\n Ch. len RBE Receiver                      : {}", hb.rbe_receiver_cbc_len);
  s += format("\n Ch. len TP Sender                         : {}", hb.tp_sender_cbc_len);
  s += "\n ⭐ ⭐ ⭐ ⭐ ⭐ END EVENTBUILDER HEARTBTEAT ⭐ ⭐ ⭐ ⭐ ⭐";
  // Closes the "<" that opens the text.
  s += ">";
  return s;
}

}  // namespace tk
