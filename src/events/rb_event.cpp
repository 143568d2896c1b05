/*
 * Reads and writes one readout-board event in its wire form and derives views from it.
 * from_bytestream walks the head, the data-type, status and hit-count bytes, the header, one
 * 2048-byte block per masked channel, the hits and the tail, advancing the caller's pos as it
 * goes; append_to writes the same order. When either of the header's two low status bits is set,
 * there are no channel blocks and reading jumps to the next tail. get_rbwaveforms pairs adjacent
 * channels into paddle waveforms through the header's paddle map.
 */
#include "events/rb_event.hpp"

#include <cstdio>

#include "io/serialization.hpp"
#include "log.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
constexpr std::string_view kTarget = "tarvik_core::events::rb_event";

// "[0, 1, 8]"
std::string index_list(const std::vector<uint8_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += format("{}", v[i]);
  }
  out += "]";
  return out;
}

// The first (at most five) samples, each followed by a comma.
std::string first_samples(const std::vector<uint16_t>& v) {
  std::string out;
  // An empty slot gives an empty string; for example, samples 7 and 9 give "7,9,".
  for (size_t i = 0; i < v.size() && i < 5; ++i) out += format("{},", v[i]);
  return out;
}

// If either of the two lowest status bits is set, the event carries no channel blocks, both when
// reading and when writing.
bool no_channel_blocks(const RBEventHeader& h) { return (h.status_byte & 0x03) != 0; }
// The mask bit index equals the slot number, so slot 8 (channel 9) is bit 8.
bool in_mask(const RBEventHeader& h, size_t index) { return (h.channel_mask >> index) & 1u; }
}  // namespace

// creation_time is the only field set here; from_random clears it again.
RBEvent::RBEvent() : creation_time(std::chrono::steady_clock::now()) {}

Result<RBEvent> RBEvent::from_bytestream(ByteView stream, size_t& pos) {
  RBEvent ev;
  auto head = parse_u16(stream, pos);
  if (!head) return unexpected(head.error());
  // Only a correct head at pos is accepted; there is no scan forward to a later head.
  if (*head != HEAD) {
    log::error(kTarget, "The given position {} does not point to a valid header signature of {}", pos, HEAD);
    return unexpected(SerializationError::HeadInvalid);
  }
  auto dtype = parse_u8(stream, pos);
  if (!dtype) return unexpected(dtype.error());
  auto status = parse_u8(stream, pos);
  if (!status) return unexpected(status.error());
  auto nhits = parse_u8(stream, pos);
  if (!nhits) return unexpected(nhits.error());
  // Undefined data-type or status bytes become Unknown rather than failing the read.
  ev.data_type = data_type_from_u8(*dtype);
  ev.status = event_status_from_u8(*status);

  auto header = RBEventHeader::from_bytestream(stream, pos);
  if (!header) return unexpected(header.error());
  ev.header = *header;

  // Such an event ends after its header. pos is moved just past the next TAIL found from here, and
  // the event comes back with empty adc and no hits, whatever the hit-count byte said.
  if (no_channel_blocks(ev.header)) {
    if (ev.header.is_event_fragment())
      log::debug(kTarget, "Fragmented event {} found!", ev.header.event_id);
    else
      log::debug(kTarget, "Event {} has lost trigger!", ev.header.event_id);
    auto tail = search_for_u16(TAIL, stream, pos);
    if (!tail) return unexpected(tail.error());
    pos = *tail + 2;
    return ev;
  }

  // Blocks appear in ascending slot order, one per mask bit, each holding NSAMPLES 16-bit samples
  // (2048 bytes).
  const std::vector<uint8_t> channels = ev.header.get_channels();
  std::vector<uint8_t> decoded;
  decoded.reserve(channels.size());
  constexpr size_t block = 2 * NSAMPLES;
  for (uint8_t k : channels) {
    // A block is read only if more than 2048 bytes remain after pos. Otherwise pos skips past the
    // next TAIL, so the caller can continue after this event, and the read fails with
    // WrongByteSize.
    if (pos + block >= stream.size()) {
      log::error(kTarget,
                 "The channel data for event {} ch {} seems corrupt! We want to get channels {}, but have decoded "
                 "only {}, because the stream ends {} bytes too early!",
                 ev.header.event_id, k, index_list(channels), index_list(decoded), pos + block - stream.size());
      auto tail = search_for_u16(TAIL, stream, pos);
      if (!tail) return unexpected(tail.error());
      pos = *tail + 2;
      return unexpected(SerializationError::WrongByteSize);
    }
    ev.adc[k] = u16_vec_from_bytes(stream.subspan(pos, block));
    pos += block;
    decoded.push_back(k);
  }

  // A hit that fails to decode is stored as an invalid TofHit, so a successful read holds exactly
  // as many hits as the count byte gave.
  ev.hits.reserve(*nhits);
  for (unsigned i = 0; i < *nhits; ++i) {
    auto hit = TofHit::from_bytestream(stream, pos);
    if (hit) {
      ev.hits.push_back(*hit);
    } else {
      log::error(kTarget, "Can't read TofHit! Err {}", display(hit.error()));
      TofHit placeholder;
      placeholder.valid = false;
      ev.hits.push_back(placeholder);
    }
  }

  // Unlike the no-channel case, the tail must follow the hits directly; any other value gives
  // TailInvalid.
  auto tail = parse_u16(stream, pos);
  if (!tail) return unexpected(tail.error());
  if (*tail != TAIL) {
    log::error(kTarget, "After parsing the event, we found an invalid tail signature {}", *tail);
    return unexpected(SerializationError::TailInvalid);
  }
  return ev;
}

Result<Bytes> RBEvent::to_bytestream() const {
  Bytes out;
  out.reserve(18530);
  auto ok = append_to(out);
  if (!ok) return unexpected(ok.error());
  return out;
}

Result<void> RBEvent::append_to(Bytes& out) const {
  // The limit is checked before the first put, which is what keeps out unchanged on failure.
  if (hits.size() > MAX_HITS) {
    log::error(kTarget, "Event {} has {} hits, but at most {} fit into its wire form!", header.event_id,
               hits.size(), MAX_HITS);
    return unexpected(SerializationError::StreamTooLong);
  }
  put_u16(out, HEAD);
  put_u8(out, static_cast<uint8_t>(data_type));
  put_u8(out, static_cast<uint8_t>(status));
  put_u8(out, static_cast<uint8_t>(hits.size()));
  header.append_to(out);
  // This uses the same status test as the reader, so an event with either low status bit set is
  // written without samples even if adc holds data.
  if (!no_channel_blocks(header)) {
    // Non-empty slots are written in slot order. A short slot is zero-padded and a longer one is
    // cut to 1024 samples.
    for (const auto& slot : adc) {
      if (slot.empty()) continue;
      // A slot always goes out as one whole block, so the stream stays readable.
      const size_t n = std::min(slot.size(), NSAMPLES);
      for (size_t i = 0; i < n; ++i) put_u16(out, slot[i]);
      for (size_t i = n; i < NSAMPLES; ++i) put_u16(out, 0);
    }
  }
  for (const auto& h : hits) h.append_to(out);
  put_u16(out, TAIL);
  return {};
}

RBEvent RBEvent::from_random() {
  RBEvent ev;
  ev.creation_time.reset();
  ev.header = RBEventHeader::from_random();
  // A zero status byte ensures the channel blocks are written and read back. Every masked slot is
  // filled with 1024 random samples, and hits stay empty.
  ev.header.status_byte = 0;
  ev.data_type = data_type_from_random();
  ev.status = event_status_from_random();
  for (uint8_t k : ev.header.get_channels()) {
    auto& slot = ev.adc[k];
    slot.resize(NSAMPLES);
    for (auto& s : slot) s = random_uint<uint16_t>();
  }
  return ev;
}

Result<std::vector<uint16_t>, ChannelError> RBEvent::get_channel_by_id(uint8_t index) const {
  // Slot indices run 0-8, so index 9 (channel 9's 1-based label) is rejected. The slot is returned
  // by copy and may be empty.
  if (index >= NCHANNELS) {
    log::error(kTarget, "channel_by_id expects numbers from 0-8!");
    return unexpected(ChannelError::IneligibleChannelLabel);
  }
  return adc[index];
}

std::vector<RBWaveform> RBEvent::get_rbwaveforms() const {
  std::vector<RBWaveform> out;
  // Pairs slots (0,1), (2,3), (4,5) and (6,7); slot 8 is never part of a waveform.
  for (size_t p = 0; p < 4; ++p) {
    const size_t odd = 2 * p, even = 2 * p + 1;
    if (!in_mask(header, odd) && !in_mask(header, even)) continue;
    // The paddle map is asked with the 1-based label of the pair's first channel (1, 3, 5 or 7).
    // When it reports the pair flipped, a and b swap; for p = 1, a becomes slot 3 and b slot 2.
    const auto [paddle, flipped] = header.rb_paddle_id.get_paddle_id(static_cast<uint8_t>(odd + 1));
    const size_t a = flipped ? even : odd;
    const size_t b = flipped ? odd : even;
    RBWaveform wf;
    wf.event_id = header.event_id;
    wf.rb_id = header.rb_id;
    wf.stop_cell = header.stop_cell;
    wf.rb_channel_a = static_cast<uint8_t>(a);
    wf.rb_channel_b = static_cast<uint8_t>(b);
    wf.paddle_id = paddle;
    // A pair is emitted even when only one of its channels is masked, so adc_a or adc_b may be
    // empty.
    wf.adc_a = adc[a];
    wf.adc_b = adc[b];
    out.push_back(std::move(wf));
  }
  return out;
}

void RBEvent::report_missing_channels() const {
  // The message labels channels 1-based, and the full header text goes to stdout once for each
  // empty masked slot.
  for (uint8_t k : header.get_channels()) {
    if (!adc[k].empty()) continue;
    log::error(kTarget, "RB {} expects ch {} but it is empty!", header.rb_id, k + 1);
    std::string text = display(header);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

std::string RBEvent::to_string() const {
  std::string out = "<RBEvent \n  data type     : ";
  out += display(data_type);
  out += ",\n  event status  : ";
  out += display(status);
  out += ",\n  ";
  out += display(header);
  out += "\n  .. .. \n  has ch9       : ";
  out += header.has_ch9() ? "true" : "false";
  out += ",\n    -> ch9      : [";
  // Slot 8 is shown separately as ch9; the loop below labels slots 0-7 with both their index and
  // their 1-based channel.
  out += first_samples(adc[8]);
  out += format(" .. :{}]", adc[8].size());
  out += ",\n  data channels : \n    -> [\n";
  for (size_t i = 0; i < 8; ++i)
    out += format("  [ch {}('{}') {}..:{}]\n", i, i + 1, first_samples(adc[i]), adc[i].size());
  out += "]\n";
  out += format(",\n  n hits        : {},\n.. .. .. .. .. .. .. .. >", hits.size());
  return out;
}

}  // namespace tk
