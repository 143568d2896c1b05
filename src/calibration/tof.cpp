#include "calibration/tof.hpp"

#include <chrono>

#include "io/serialization.hpp"
#include "log.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
constexpr std::string_view kTarget = "tarvik_core::calibration::tof";

uint32_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint32_t>(static_cast<uint64_t>(s.count()));
}

// How a list treats an event that does not decode.
enum class OnBrokenEvent { DropAndLog, DropAndLogBroken, ReplaceWithDefault };

Result<void> decode_list(ByteView stream, size_t& pos, std::vector<RBEvent>& list, std::string_view what,
                         OnBrokenEvent policy) {
  auto n = parse_u16(stream, pos);
  if (!n) return unexpected(n.error());
  log::debug(kTarget, "Found {} {} data events!", *n, what);
  list.reserve(*n);
  for (unsigned i = 0; i < *n; ++i) {
    auto ev = RBEvent::from_bytestream(stream, pos);
    if (ev) {
      list.push_back(std::move(*ev));
      continue;
    }
    // A stream that ends inside an event cannot hold the rest of the record.
    const auto err = ev.error();
    if (err == SerializationError::StreamTooShort || err == SerializationError::ValueNotFound ||
        pos > stream.size() || stream.size() - pos < 2)
      return unexpected(SerializationError::StreamTooShort);
    switch (policy) {
      case OnBrokenEvent::DropAndLog:
        log::error(kTarget, "Unable to read RBEvent! {}", display(err));
        break;
      case OnBrokenEvent::DropAndLogBroken:
        log::error(kTarget, "Found broken event {}", display(err));
        break;
      case OnBrokenEvent::ReplaceWithDefault:
        list.emplace_back();
        break;
    }
  }
  return {};
}

Result<void> decode_event_lists(ByteView stream, size_t& pos, RBCalibrations& cal) {
  if (auto r = decode_list(stream, pos, cal.noi_data, "no input", OnBrokenEvent::DropAndLog); !r) return r;
  if (auto r = decode_list(stream, pos, cal.vcal_data, "VCal", OnBrokenEvent::DropAndLogBroken); !r) return r;
  return decode_list(stream, pos, cal.tcal_data, "TCal", OnBrokenEvent::ReplaceWithDefault);
}

Result<void> encode_list(Bytes& out, const std::vector<RBEvent>& list, std::string_view name) {
  if (list.size() > RBCalibrations::MAX_EVENTS_PER_LIST) {
    log::error(kTarget, "{} holds {} events, but at most {} fit into the calibration's wire form!", name,
               list.size(), RBCalibrations::MAX_EVENTS_PER_LIST);
    return unexpected(SerializationError::StreamTooLong);
  }
  put_u16(out, static_cast<uint16_t>(list.size()));
  for (const auto& ev : list) {
    auto ok = ev.append_to(out);
    if (!ok) return ok;
  }
  return {};
}

void fill_random_event_lists(RBCalibrations& cal) {
  for (auto* list : {&cal.noi_data, &cal.vcal_data, &cal.tcal_data}) {
    list->reserve(1000);
    for (int i = 0; i < 1000; ++i) list->push_back(RBEvent::from_random());
  }
}
}  // namespace

RBCalibrations::RBCalibrations() : timestamp(now_seconds()) {}

// ---------------------------------------------------------------------------
// Binary form

Result<RBCalibrations> RBCalibrations::from_bytestream(ByteView stream, size_t& pos) {
  RBCalibrations cal;
  auto head = parse_u16(stream, pos);
  if (!head) return unexpected(head.error());
  if (*head != HEAD) return unexpected(SerializationError::HeadInvalid);
  auto rb = parse_u8(stream, pos);
  if (!rb) return unexpected(rb.error());
  auto dv = parse_f32(stream, pos);
  if (!dv) return unexpected(dv.error());
  auto ts = parse_u32(stream, pos);
  if (!ts) return unexpected(ts.error());
  auto flag = parse_bool(stream, pos);
  if (!flag) return unexpected(flag.error());
  cal.rb_id = *rb;
  cal.d_v = *dv;
  cal.timestamp = *ts;
  cal.serialize_event_data = *flag;

  constexpr size_t table_bytes = NCHAN * NWORDS * 16;
  if (pos > stream.size() || stream.size() - pos < table_bytes)
    return unexpected(SerializationError::StreamTooShort);
  const uint8_t* p = stream.data() + pos;
  for (size_t r = 0; r < NCHAN; ++r) {
    for (size_t k = 0; k < NWORDS; ++k, p += 16) {
      cal.v_offsets[r][k] = std::bit_cast<float>(load_u32(p));
      cal.v_dips[r][k] = std::bit_cast<float>(load_u32(p + 4));
      cal.v_inc[r][k] = std::bit_cast<float>(load_u32(p + 8));
      cal.tbin[r][k] = std::bit_cast<float>(load_u32(p + 12));
    }
  }
  pos += table_bytes;

  if (cal.serialize_event_data) {
    auto lists = decode_event_lists(stream, pos, cal);
    if (!lists) return unexpected(lists.error());
  } else {
    if (stream.size() - pos < 6) return unexpected(SerializationError::StreamTooShort);
    pos += 6;
  }

  auto tail = parse_u16(stream, pos);
  if (!tail) return unexpected(tail.error());
  if (*tail != TAIL) return unexpected(SerializationError::TailInvalid);
  return cal;
}

Result<Bytes> RBCalibrations::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE_WITHOUT_EVENTS);
  put_u16(out, HEAD);
  put_u8(out, rb_id);
  put_f32(out, d_v);
  put_u32(out, timestamp);
  put_bool(out, serialize_event_data);
  for (size_t r = 0; r < NCHAN; ++r) {
    for (size_t k = 0; k < NWORDS; ++k) {
      put_f32(out, v_offsets[r][k]);
      put_f32(out, v_dips[r][k]);
      put_f32(out, v_inc[r][k]);
      put_f32(out, tbin[r][k]);
    }
  }
  if (serialize_event_data) {
    log::info(kTarget, "Serializing calibration event data!");
    for (auto [list, name] : {std::pair{&noi_data, "noi_data"}, std::pair{&vcal_data, "vcal_data"},
                              std::pair{&tcal_data, "tcal_data"}}) {
      auto ok = encode_list(out, *list, name);
      if (!ok) return unexpected(ok.error());
    }
  } else {
    out.insert(out.end(), 6, uint8_t{0});
  }
  put_u16(out, TAIL);
  return out;
}

RBCalibrations RBCalibrations::from_random() {
  RBCalibrations cal;
  cal.rb_id = random_uint<uint8_t>();
  cal.d_v = random_unit_float();
  cal.serialize_event_data = random_bool();
  for (size_t r = 0; r < NCHAN; ++r) {
    for (size_t k = 0; k < NWORDS; ++k) {
      cal.v_offsets[r][k] = random_unit_float();
      cal.v_dips[r][k] = random_unit_float();
      cal.v_inc[r][k] = random_unit_float();
      cal.tbin[r][k] = random_unit_float();
    }
  }
  if (cal.serialize_event_data) fill_random_event_lists(cal);
  return cal;
}

// ---------------------------------------------------------------------------
// Applying the tables

void RBCalibrations::apply_vcal(unsigned channel, unsigned stop_cell, std::span<const uint16_t> adc,
                                std::span<float> voltages) const {
  if (channel == 0 || channel > NCHAN) {
    log::error(kTarget,
               "There is no channel larger than 9 and no channel 0! Channel {} was requested. Can not perform "
               "voltage calibration!",
               channel);
    return;
  }
  if (adc.size() != voltages.size() || adc.size() < NWORDS) {
    log::error(kTarget, "Ch{} has {} adc values, however we are expecting {}!", channel, adc.size(),
               voltages.size());
    return;
  }
  const size_t r = channel - 1;
  const auto& off = v_offsets[r];
  const auto& dip = v_dips[r];
  const auto& inc = v_inc[r];
  for (size_t i = 0; i < NWORDS; ++i) {
    const size_t c = (i + stop_cell) % NWORDS;
    float v = static_cast<float>(adc[i]) - off[c];
    v = v - dip[i];
    voltages[i] = v * inc[c];
  }
}

void RBCalibrations::apply_tcal(unsigned channel, unsigned stop_cell, std::span<float> times) const {
  if (channel == 0 || channel > NCHAN) {
    log::error(kTarget,
               "There is no channel larger than 9 and no channel 0! Channel {} was requested. Can not perform "
               "timing calibration!",
               channel);
    return;
  }
  if (times.size() < NWORDS) {
    // No caller passes fewer; refuse instead of writing past the array.
    log::error(kTarget, "Ch{} has {} time values, however we are expecting {}!", channel, times.size(), NWORDS);
    return;
  }
  const auto& bins = tbin[channel - 1];
  for (size_t i = 0; i + 1 < NWORDS; ++i) times[i + 1] = times[i] + bins[(i + stop_cell) % NWORDS];
}

// ---------------------------------------------------------------------------
// Spike filter

void clean_spikes(std::span<std::vector<float>* const> traces, bool strict) {
  const float threshold = strict ? 16.0f : 360.0f;
  constexpr size_t kCells = NWORDS - 1;  // one counter per cell that starts a window of four
  std::array<uint64_t, kCells> counts{};
  for (const std::vector<float>* t : traces) {
    const std::vector<float>& x = *t;
    if (x.size() < 4) continue;
    const size_t last = std::min(x.size() - 4, kCells - 1);
    for (size_t i = 0; i <= last; ++i) {
      float f = (x[i + 1] - x[i]) + x[i + 2];
      f = f - x[i + 3];
      if (f > threshold) counts[i] += 1;
    }
  }
  for (size_t i = 0; i < kCells; ++i) {
    if (counts[i] < 2) continue;
    for (std::vector<float>* t : traces) {
      std::vector<float>& x = *t;
      if (i + 3 >= x.size()) continue;
      const float d = (x[i + 3] - x[i]) / 3.0f;
      x[i + 1] = x[i] + d;
      x[i + 2] = 2.0f * d + x[i];
    }
  }
}

void clean_spikes(std::vector<float>& trace, bool strict) {
  std::vector<float>* one[] = {&trace};
  clean_spikes(one, strict);
}

}  // namespace tk
