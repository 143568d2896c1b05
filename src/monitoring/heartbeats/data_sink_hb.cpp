/*
 * Converts the data sink heartbeat to and from its 84-byte wire form, makes random ones, reads
 * fields by name and renders a text summary. The member-pointer table kWireFields fixes the order
 * of the ten u64 fields once. decode_fields, to_bytestream, from_random and get all walk this
 * table, so reordering it changes both the wire format and the name lookup.
 */
#include "monitoring/heartbeats/data_sink_hb.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
// The ten wire fields in wire order.
constexpr std::array<uint64_t DataSinkHB::*, 10> kWireFields{
    &DataSinkHB::met,          &DataSinkHB::n_packets_sent,   &DataSinkHB::n_packets_incoming,
    &DataSinkHB::n_bytes_written, &DataSinkHB::n_evid_missing, &DataSinkHB::n_evid_chunksize,
    &DataSinkHB::evid_missing, &DataSinkHB::evid_check_len,   &DataSinkHB::n_pack_write_disk,
    &DataSinkHB::incoming_ch_len};
}  // namespace

Result<DataSinkHB> DataSinkHB::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<DataSinkHB>(stream, pos);
}

Result<DataSinkHB> DataSinkHB::decode_fields(ByteView stream, size_t& pos) {
  DataSinkHB hb;
  // There is no length check up front: each parse_u64 result is tested and the first error is
  // returned.
  for (auto field : kWireFields) {
    auto v = parse_u64(stream, pos);
    if (!v) return unexpected(v.error());
    hb.*field = *v;
  }
  return hb;
}

Bytes DataSinkHB::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  // 2 + 10 × 8 + 2 = 84 bytes, matching SIZE.
  for (auto field : kWireFields) put_u64(out, this->*field);
  put_u16(out, TAIL);
  return out;
}

DataSinkHB DataSinkHB::from_random() {
  DataSinkHB hb;
  for (auto field : kWireFields) hb.*field = random_uint<uint64_t>();
  return hb;
}

std::optional<float> DataSinkHB::get(std::string_view name) const {
  if (name == "board_id") return 0.0f;
  // Returns the raw field, 0 unless a loader set it; unlike get_timestamp, it does not fall back
  // to met.
  if (name == "timestamp") return static_cast<float>(timestamp);
  constexpr auto names = keys();
  // keys() starts with board_id, so wire field i is named names[i + 1]; for example, i = 0 gives
  // "met".
  for (size_t i = 0; i < kWireFields.size(); ++i)
    if (name == names[i + 1]) return static_cast<float>(this->*kWireFields[i]);
  return std::nullopt;
}

std::string display(const DataSinkHB& hb) {
  const double met = static_cast<double>(hb.met);
  // A met of zero gives a rate of 0 instead of dividing by zero; 5000 packets over 100 s shows
  // 50.00/s.
  const double packet_rate = hb.met == 0 ? 0.0 : static_cast<double>(hb.n_packets_sent) / met;
  // Bytes per second divided by 10^6: 250000000 bytes over 100 s shows 2.50 MB/sec.
  const double write_rate = hb.met == 0 ? 0.0 : static_cast<double>(hb.n_bytes_written) / (1000000.0 * met);
  // No guard: an empty check window shows NaN or inf, as the sink reports it.
  const double missing = static_cast<double>(hb.evid_missing) / static_cast<double>(hb.evid_check_len) * 100.0;
  return format(
      "<DataSinkHB"
      "\n 🦋 🦋 🦋 🦋 🦋 DATA SENDER HEARTBEAT 🦋 🦋 🦋 🦋 🦋"
      "\n Sent {} TofPackets! (packet rate {}/s)"
      "\n Writing events to disk: {} packets written, data write rate {} MB/sec"
      "\n Missing evid analysis:  {} of {} a chunk of events missing ({}%)"
      "\n Incoming channel length: {}"
      "\n 🦋 🦋 🦋 🦋 🦋 END HEARTBEAT 🦋 🦋 🦋 🦋 🦋",
      hb.n_packets_sent, fixed_text(packet_rate, 2), hb.n_pack_write_disk, fixed_text(write_rate, 2),
      hb.evid_missing, hb.evid_check_len, fixed_text(missing, 2), hb.incoming_ch_len);
}

}  // namespace tk
