/*
 * Holds a board's voltage and timing calibration tables and moves them between memory, the wire
 * and files. RBCalibrations is read and written as head, board id, d_v, time stamp, event-data
 * flag, four interleaved 9 x 1024 float tables, three counted event lists (or six zero bytes) and
 * tail; read_from_file takes the first such record from a packet file. apply_vcal and apply_tcal
 * use the stop cell to index the tables, and clean_spikes repairs cells where several traces jump
 * together. The two half-precision flight forms carry voltage and timing tables apart and are
 * rejoined only when board and time stamp agree.
 */
#include "calibration/tof.hpp"

#include <chrono>
#include <cmath>
#include <initializer_list>

#include "io/serialization.hpp"
#include "io/tof_reader.hpp"
#include "log.hpp"
#include "util/float_text.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
// Target name passed with every log message of this file.
constexpr std::string_view kTarget = "tarvik_core::calibration::tof";

// Current wall-clock time in whole seconds since the epoch; the cast to uint32_t keeps only the
// low 32 bits of the count.
uint32_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint32_t>(static_cast<uint64_t>(s.count()));
}

// How a list treats an event that does not decode.
enum class OnBrokenEvent { DropAndLog, DropAndLogBroken, ReplaceWithDefault };

// Reads a 16-bit count and then that many events, appending them to `list`. A failing event ends
// the whole decode with StreamTooShort when the stream ran out inside it or fewer than 2 bytes
// remain. Otherwise `policy` decides whether the event is dropped with a log line or replaced by a
// default event. Either way the loop goes on with the next event from wherever `pos` now stands.
Result<void> decode_list(ByteView stream, size_t& pos, std::vector<RBEvent>& list, std::string_view what,
                         OnBrokenEvent policy) {
  auto n = parse_u16(stream, pos);
  if (!n) return unexpected(n.error());
  log::debug(kTarget, "Found {} {} data events!", *n, what);
  // The count is at most 65535, so this reserve stays bounded whatever the stream says.
  list.reserve(*n);
  for (unsigned i = 0; i < *n; ++i) {
    auto ev = RBEvent::from_bytestream(stream, pos);
    if (ev) {
      list.push_back(std::move(*ev));
      continue;
    }
    // A stream that ends inside an event cannot hold the rest of the record.
    const auto err = ev.error();
    // Two bytes must remain for at least the tail, so a broken event that leaves less is treated
    // as a truncated record and not as one bad entry.
    if (err == SerializationError::StreamTooShort || err == SerializationError::ValueNotFound ||
        pos > stream.size() || stream.size() - pos < 2)
      return unexpected(SerializationError::StreamTooShort);
    // With DropAndLog or DropAndLogBroken the list ends up shorter than the wire count. With
    // ReplaceWithDefault it keeps exactly the wire count.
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

// The three lists lie on the wire in this order: no-input, VCal, TCal. The first failure stops the
// rest, leaving `pos` inside the stream.
Result<void> decode_event_lists(ByteView stream, size_t& pos, RBCalibrations& cal) {
  if (auto r = decode_list(stream, pos, cal.noi_data, "no input", OnBrokenEvent::DropAndLog); !r) return r;
  if (auto r = decode_list(stream, pos, cal.vcal_data, "VCal", OnBrokenEvent::DropAndLogBroken); !r) return r;
  return decode_list(stream, pos, cal.tcal_data, "TCal", OnBrokenEvent::ReplaceWithDefault);
}

// Writes the 16-bit count and then each event's own byte form; a list too long for the count is
// refused before any byte is written.
Result<void> encode_list(Bytes& out, const std::vector<RBEvent>& list, std::string_view name) {
  if (list.size() > RBCalibrations::MAX_EVENTS_PER_LIST) {
    log::error(kTarget, "{} holds {} events, but at most {} fit into the calibration's wire form!", name,
               list.size(), RBCalibrations::MAX_EVENTS_PER_LIST);
    return unexpected(SerializationError::StreamTooLong);
  }
  // The size check above guarantees this cast loses nothing: 65535 fits exactly.
  put_u16(out, static_cast<uint16_t>(list.size()));
  for (const auto& ev : list) {
    auto ok = ev.append_to(out);
    if (!ok) return ok;
  }
  return {};
}

// 1000 events per list, far below the 65535 a count can hold, so a random record always encodes.
void fill_random_event_lists(RBCalibrations& cal) {
  for (auto* list : {&cal.noi_data, &cal.vcal_data, &cal.tcal_data}) {
    list->reserve(1000);
    for (int i = 0; i < 1000; ++i) list->push_back(RBEvent::from_random());
  }
}
}  // namespace

// Every other member keeps its in-class default: tables zero, d_v 182, flag false, lists empty.
RBCalibrations::RBCalibrations() : timestamp(now_seconds()) {}

// ---------------------------------------------------------------------------
// Binary form

Result<RBCalibrations> RBCalibrations::from_bytestream(ByteView stream, size_t& pos) {
  // Built from the default constructor, so the time stamp is overwritten below only once all
  // header fields have parsed.
  RBCalibrations cal;
  auto head = parse_u16(stream, pos);
  if (!head) return unexpected(head.error());
  // Both head bytes are read before the check, so a bad head still advances `pos` by two.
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

  // 9 channels x 1024 cells x 4 floats x 4 bytes = 147456 bytes, checked once up front so the loop
  // below can read without bounds tests.
  constexpr size_t table_bytes = NCHAN * NWORDS * 16;
  if (pos > stream.size() || stream.size() - pos < table_bytes)
    return unexpected(SerializationError::StreamTooShort);
  // Each 16-byte group holds offset, dip, increment and time bin of one channel and cell, in that
  // order; to_bytestream writes the same interleaving.
  const uint8_t* p = stream.data() + pos;
  for (size_t r = 0; r < NCHAN; ++r) {
    for (size_t k = 0; k < NWORDS; ++k, p += 16) {
      cal.v_offsets[r][k] = std::bit_cast<float>(load_u32(p));
      cal.v_dips[r][k] = std::bit_cast<float>(load_u32(p + 4));
      cal.v_inc[r][k] = std::bit_cast<float>(load_u32(p + 8));
      cal.tbin[r][k] = std::bit_cast<float>(load_u32(p + 12));
    }
  }
  // `pos` is moved once after the loop, since the loop walks a raw pointer and not `pos`.
  pos += table_bytes;

  // The flag read from the stream, not the lists' sizes, decides whether counted lists follow.
  if (cal.serialize_event_data) {
    auto lists = decode_event_lists(stream, pos, cal);
    if (!lists) return unexpected(lists.error());
  } else {
    // Without event data the writer puts six zero bytes, the space of three zero counts, which are
    // skipped unread here.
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
  // 147476 = 12 header bytes + 147456 table bytes + 6 + 2 tail bytes, so without event lists no
  // reallocation happens.
  out.reserve(SIZE_WITHOUT_EVENTS);
  put_u16(out, HEAD);
  put_u8(out, rb_id);
  put_f32(out, d_v);
  put_u32(out, timestamp);
  // Written before the tables so a reader knows, after the tables, whether lists or the six filler
  // bytes follow.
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
    // Same list order as decode_event_lists reads (no-input, VCal, TCal); changing one order
    // without the other misassigns the lists.
    for (auto [list, name] : {std::pair{&noi_data, "noi_data"}, std::pair{&vcal_data, "vcal_data"},
                              std::pair{&tcal_data, "tcal_data"}}) {
      auto ok = encode_list(out, *list, name);
      if (!ok) return unexpected(ok.error());
    }
  } else {
    // Placeholder for three zero counts so the record length does not depend on the flag beyond
    // the lists themselves.
    out.insert(out.end(), 6, uint8_t{0});
  }
  put_u16(out, TAIL);
  return out;
}

// The time stamp is left at the constructor's current time; only the other fields are randomised.
RBCalibrations RBCalibrations::from_random() {
  RBCalibrations cal;
  cal.rb_id = random_uint<uint8_t>();
  cal.d_v = random_unit_float();
  // A random flag means about half of the random records carry 3000 events and half carry none.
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
  // Channels are 1-based: channel 1 uses row 0 and channel 9 uses row 8.
  if (channel == 0 || channel > NCHAN) {
    log::error(kTarget,
               "There is no channel larger than 9 and no channel 0! Channel {} was requested. Can not perform "
               "voltage calibration!",
               channel);
    return;
  }
  // Both spans must have the same length of at least 1024; only the first 1024 values are
  // calibrated, and any beyond that are left as they were.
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
    // The tables are indexed by digitiser cell, while `adc` starts at the stop cell. For example,
    // stop_cell 1000 and i 30 give c = 1030 % 1024 = 6.
    const size_t c = (i + stop_cell) % NWORDS;
    float v = static_cast<float>(adc[i]) - off[c];
    v = v - dip[i];
    voltages[i] = v * inc[c];
  }
}

// Cumulative sum: times[0] is left as given and each later entry adds one cell width. Only the
// first 1024 entries are touched.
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
  // Row channel - 1, as in apply_vcal; `bins` is indexed by cell, hence the stop-cell rotation
  // below.
  const auto& bins = tbin[channel - 1];
  // Example: with stop_cell 1023 the first step adds bins[1023] and the second adds bins[0],
  // wrapping to the start of the table.
  for (size_t i = 0; i + 1 < NWORDS; ++i) times[i + 1] = times[i] + bins[(i + stop_cell) % NWORDS];
}

// ---------------------------------------------------------------------------
// Spike filter

void clean_spikes(std::span<std::vector<float>* const> traces, bool strict) {
  // Compared with the four-sample filter value below; the strict threshold flags much smaller
  // jumps.
  const float threshold = strict ? 16.0f : 360.0f;
  constexpr size_t kCells = NWORDS - 1;  // one counter per cell that starts a window of four
  std::array<uint64_t, kCells> counts{};
  for (const std::vector<float>* t : traces) {
    const std::vector<float>& x = *t;
    if (x.size() < 4) continue;
    // The window starting at i reads x[i + 3], so `last` keeps i + 3 within the trace and i within
    // the 1023 counters.
    const size_t last = std::min(x.size() - 4, kCells - 1);
    for (size_t i = 0; i <= last; ++i) {
      // Filter value (x1 - x0) + x2 - x3, large when the two middle samples stand above the outer
      // ones. For x = 0, 100, 100, 0 it is 200, which is flagged in strict mode only.
      float f = (x[i + 1] - x[i]) + x[i + 2];
      f = f - x[i + 3];
      if (f > threshold) counts[i] += 1;
    }
  }
  for (size_t i = 0; i < kCells; ++i) {
    // A cell must be flagged in two or more traces; a single hit is left as it is.
    if (counts[i] < 2) continue;
    for (std::vector<float>* t : traces) {
      std::vector<float>& x = *t;
      // Traces too short for the four-sample window at i are skipped here even though other traces
      // counted that cell.
      if (i + 3 >= x.size()) continue;
      // Replaces the two middle samples by the straight line between x[i] and x[i + 3]. For
      // example, x0 = 0 and x3 = 9 give d = 3, so x1 = 3 and x2 = 6.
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

// ---------------------------------------------------------------------------
// Self-checks and text form

namespace {

using Row = std::array<float, NWORDS>;

// Divides by a fixed 1024, the row length, regardless of the values' contents.
float row_mean(const Row& v) {
  float sum = 0.0f;
  for (float x : v) sum += x;
  // Multiplying by 1/1024 is exact, since 1024 is a power of two.
  return sum * (1.0f / 1024.0f);
}

// Sample standard deviation around the mean of the values that are not NaN.
float row_spread(const Row& v) {
  float sum = 0.0f;
  unsigned n = 0;
  for (float x : v)
    if (!std::isnan(x)) {
      sum += x;
      ++n;
    }
  // The mean uses only the non-NaN values and their count `n`.
  const float m = sum / static_cast<float>(n);
  float sq = 0.0f;
  for (float x : v) {
    const float d = x - m;
    sq += d * d;
  }
  // Divides by 1023, that is n - 1 for the 1024 cells of a row.
  return std::sqrt(sq / 1023.0f);
}

// A comparison with NaN is false, so a NaN statistic passes.
bool outside(float v, float lo, float hi) { return v < lo || v > hi; }

}  // namespace

// Checks each channel in order, 1 to 9, and returns false at the first mean or spread outside its
// window, after logging it.
bool RBCalibrations::passes_timing_checks() const {
  for (unsigned ch = 1; ch <= NCHAN; ++ch) {
    const Row& row = tbin[ch - 1];
    const float mean = row_mean(row);
    // A narrow window of width 0.0001 around about 0.4883 per cell.
    if (outside(mean, 0.48824f, 0.48834f)) {
      log::error(kTarget, "Timing calibration for ch {} / RB {} failed. Got mean of {}", ch, rb_id, mean);
      return false;
    }
    const float spread = row_spread(row);
    if (outside(spread, 0.08f, 0.15f)) {
      log::error(kTarget, "Timing calibration for ch {}/ RB {} failed. Got st dev of {}", ch, rb_id, spread);
      return false;
    }
  }
  log::debug(kTarget, "Passed timing calibration sanity checks for RB {}!", rb_id);
  return true;
}

// Five tests per channel in this order: offset mean, offset spread, dip mean, increment mean,
// increment spread. The first failure is logged and returns false; dip spread is not tested.
bool RBCalibrations::passes_voltage_checks() const {
  for (unsigned ch = 1; ch <= NCHAN; ++ch) {
    const size_t r = ch - 1;
    const float off_mean = row_mean(v_offsets[r]);
    if (outside(off_mean, 4200.0f, 5200.0f)) {
      log::error(kTarget, "Voltage offset calibration for ch {} / RB {} failed. Got mean of {}", ch, rb_id,
                 off_mean);
      return false;
    }
    const float off_spread = row_spread(v_offsets[r]);
    if (off_spread > 150.0f) {
      log::error(kTarget, "Voltage offset calibration for ch {} / RB {} failed. Got st dev of {}", ch, rb_id,
                 off_spread);
      return false;
    }
    const float dip_mean = row_mean(v_dips[r]);
    // Dips are checked only by the size of their mean, which must be within ±0.5.
    if (std::fabs(dip_mean) > 0.5f) {
      log::error(kTarget, "Voltage droop calibration for ch {} / RB {} failed. Got mean of {}", ch, rb_id,
                 dip_mean);
      return false;
    }
    const float inc_mean = row_mean(v_inc[r]);
    if (outside(inc_mean, 0.06f, 0.07f)) {
      log::error(kTarget, "Voltage gain calibration for ch {} / RB {} failed. Got mean of {}", ch, rb_id,
                 inc_mean);
      return false;
    }
    const float inc_spread = row_spread(v_inc[r]);
    if (inc_spread > 0.00025f) {
      log::error(kTarget, "Voltage gain calibration for ch {} / RB {} failed. Got st dev of {}", ch, rb_id,
                 inc_spread);
      return false;
    }
  }
  log::debug(kTarget, "Passed voltage calibration sanity checks for RB {}!", rb_id);
  return true;
}

// Builds the text by hand from calendar parts of the UTC time stamp.
std::string calibration_time_text(uint32_t timestamp) {
  using namespace std::chrono;
  // Widened to 64 bits before conversion, so every uint32_t time stamp maps to a point after the
  // epoch.
  const sys_seconds t{seconds{int64_t(timestamp)}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  // Pads to two digits: 5 becomes "05", while 12 stays "12".
  auto two = [](long v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  return std::to_string(int(ymd.year())) + "/" + two(unsigned(ymd.month())) + "/" + two(unsigned(ymd.day())) +
         " " + two(hms.hours().count()) + ":" + two(hms.minutes().count()) + ":" + two(hms.seconds().count());
}

// The time text is built first so that both the failing and the passing form show it.
std::string RBCalibrations::to_string() const {
  const std::string time = calibration_time_text(timestamp);
  // check() logs the first failing test, so printing a bad calibration also writes that error to
  // the log.
  if (!check()) return format("<RBCalibrations [{} UTC] for board {}:\n   -- fails self checks!>", time, rb_id);
  // Shows cells 98 and 99 of channel 1 from one table.
  auto pair = [](const CalibrationTable& t) {
    return debug_float_text(t[0][98]) + " " + debug_float_text(t[0][99]);
  };
  return format(
      "<RBCalibrations [{} UTC]:\n      ** all self checks passed! ** \n      RB             : {}\n"
      "      VCalData       : {} (events)\n      TCalData       : {} (events)\n      NoInputData    : {} (events)\n"
      "      V Offsets [ch0]: .. {} ..\n      V Incrmts [ch0]: .. {} ..\n      V Dips    [ch0]: .. {} ..\n"
      "      T Bins    [ch0]: .. {} ..>",
      time, rb_id, vcal_data.size(), tcal_data.size(), noi_data.size(), pair(v_offsets), pair(v_inc),
      pair(v_dips), pair(tbin));
}

// ---------------------------------------------------------------------------
// Flight forms

namespace {

// Reads the head of a flight form; StreamTooShort / HeadInvalid as for any record.
Result<void> flight_head(ByteView stream, size_t& pos) {
  auto head = parse_u16(stream, pos);
  if (!head) return unexpected(head.error());
  if (*head != HEAD) return unexpected(SerializationError::HeadInvalid);
  return {};
}

// Over the two tail bytes, which are not checked and need not be present:
// the position never goes past the end of the stream.
void skip_flight_tail(ByteView stream, size_t& pos) { pos = std::min(pos + 2, stream.size()); }

// Tests `pos` against the size first, so the subtraction cannot wrap when `pos` is already past
// the end.
bool has_bytes(ByteView stream, size_t pos, size_t n) { return pos <= stream.size() && stream.size() - pos >= n; }

// Each Half is converted to float; channel outside 1-9 gives IneligibleChannelLabel with no row.
Result<std::vector<float>, ChannelError> widen_row(const HalfTable& t, unsigned channel) {
  if (channel == 0 || channel > NCHAN) return unexpected(ChannelError::IneligibleChannelLabel);
  std::vector<float> out(NWORDS);
  for (size_t k = 0; k < NWORDS; ++k) out[k] = t[channel - 1][k].to_float();
  return out;
}

Half random_half() { return Half::from_float(random_unit_float()); }

// The word tables of a flight form lie interleaved on the wire: for every
// channel and word, one half of each table in turn.
Result<void> read_half_tables(ByteView stream, size_t& pos, std::initializer_list<HalfTable*> tables) {
  // Two bytes per half value: 55296 bytes for the three voltage tables and 18432 for the single
  // timing table.
  const size_t table_bytes = NCHAN * NWORDS * 2 * tables.size();
  if (!has_bytes(stream, pos, table_bytes)) return unexpected(SerializationError::StreamTooShort);
  const uint8_t* p = stream.data() + pos;
  // The order of `tables` sets the order on the wire. For voltages it is offsets[0][0],
  // dips[0][0], inc[0][0], offsets[0][1], and so on; put_half_tables and callers must pass the
  // same order.
  for (size_t r = 0; r < NCHAN; ++r)
    for (size_t k = 0; k < NWORDS; ++k)
      for (HalfTable* t : tables) {
        (*t)[r][k] = Half::from_bits(load_u16(p));
        p += 2;
      }
  pos += table_bytes;
  return {};
}

void put_half_tables(Bytes& out, std::initializer_list<const HalfTable*> tables) {
  for (size_t r = 0; r < NCHAN; ++r)
    for (size_t k = 0; k < NWORDS; ++k)
      for (const HalfTable* t : tables) put_f16(out, (*t)[r][k]);
}

// Same interleaved order as on the wire, so one call fills all given tables from one random
// sequence.
void random_half_tables(std::initializer_list<HalfTable*> tables) {
  for (size_t r = 0; r < NCHAN; ++r)
    for (size_t k = 0; k < NWORDS; ++k)
      for (HalfTable* t : tables) (*t)[r][k] = random_half();
}

// Cells 98 and 99 of channel 1, as in the full calibration's text.
std::string half_pair(const HalfTable& t) {
  return debug_float_text(t[0][98].to_float()) + " " + debug_float_text(t[0][99].to_float());
}

}  // namespace

// Layout: head, board id (1), d_v (4), time stamp (4), the three interleaved half tables, then two
// tail bytes: 55309 bytes in all.
Result<RBCalibrationFlightV> RBCalibrationFlightV::from_bytestream(ByteView stream, size_t& pos) {
  if (auto h = flight_head(stream, pos); !h) return unexpected(h.error());
  RBCalibrationFlightV f;
  auto rb = parse_u8(stream, pos);
  if (!rb) return unexpected(rb.error());
  auto dv = parse_f32(stream, pos);
  if (!dv) return unexpected(dv.error());
  auto ts = parse_u32(stream, pos);
  if (!ts) return unexpected(ts.error());
  // The order offsets, dips, increments must match put_half_tables in to_bytestream.
  if (auto t = read_half_tables(stream, pos, {&f.v_offsets, &f.v_dips, &f.v_inc}); !t) return unexpected(t.error());
  f.rb_id = *rb;
  f.d_v = *dv;
  f.timestamp = *ts;
  // Leaves `pos` at most at the stream end even when the tail is missing or short.
  skip_flight_tail(stream, pos);
  return f;
}

// Reserves the full 55309 bytes the record takes.
Bytes RBCalibrationFlightV::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, rb_id);
  put_f32(out, d_v);
  put_u32(out, timestamp);
  put_half_tables(out, {&v_offsets, &v_dips, &v_inc});
  put_u16(out, TAIL);
  return out;
}

// Unlike RBCalibrations::from_random, the time stamp here is random too.
RBCalibrationFlightV RBCalibrationFlightV::from_random() {
  RBCalibrationFlightV f;
  f.rb_id = random_uint<uint8_t>();
  f.d_v = random_unit_float();
  // Random board id and time stamp, so two random forms almost never pass
  // assemble_from_flightcal's match test.
  f.timestamp = random_uint<uint32_t>();
  random_half_tables({&f.v_offsets, &f.v_dips, &f.v_inc});
  return f;
}

Result<std::vector<float>, ChannelError> RBCalibrationFlightV::get_v_offsets(unsigned channel) const {
  return widen_row(v_offsets, channel);
}
Result<std::vector<float>, ChannelError> RBCalibrationFlightV::get_v_dips(unsigned channel) const {
  return widen_row(v_dips, channel);
}
Result<std::vector<float>, ChannelError> RBCalibrationFlightV::get_v_inc(unsigned channel) const {
  return widen_row(v_inc, channel);
}

std::string RBCalibrationFlightV::to_string() const {
  return format(
      "<RBCalibrationFlightV [{} UTC]:\n      RB             : {}\n      V Offsets [ch0]: .. {} ..\n"
      "      V Incrmts [ch0]: .. {} ..\n      V Dips    [ch0]: .. {} ..>",
      calibration_time_text(timestamp), rb_id, half_pair(v_offsets), half_pair(v_inc), half_pair(v_dips));
}

// Layout: head, board id (1), time stamp (4), one half table, two tail bytes: 18441 bytes in all;
// the timing form carries no d_v.
Result<RBCalibrationFlightT> RBCalibrationFlightT::from_bytestream(ByteView stream, size_t& pos) {
  if (auto h = flight_head(stream, pos); !h) return unexpected(h.error());
  RBCalibrationFlightT f;
  auto rb = parse_u8(stream, pos);
  if (!rb) return unexpected(rb.error());
  auto ts = parse_u32(stream, pos);
  if (!ts) return unexpected(ts.error());
  // With a single table the interleaving reduces to channel-major, cell-minor order.
  if (auto t = read_half_tables(stream, pos, {&f.tbin}); !t) return unexpected(t.error());
  f.rb_id = *rb;
  f.timestamp = *ts;
  skip_flight_tail(stream, pos);
  return f;
}

Bytes RBCalibrationFlightT::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u8(out, rb_id);
  put_u32(out, timestamp);
  put_half_tables(out, {&tbin});
  put_u16(out, TAIL);
  return out;
}

RBCalibrationFlightT RBCalibrationFlightT::from_random() {
  RBCalibrationFlightT f;
  f.rb_id = random_uint<uint8_t>();
  f.timestamp = random_uint<uint32_t>();
  random_half_tables({&f.tbin});
  return f;
}

Result<std::vector<float>, ChannelError> RBCalibrationFlightT::get_tbins(unsigned channel) const {
  return widen_row(tbin, channel);
}

std::string RBCalibrationFlightT::to_string() const {
  return format("<RBCalibrationFlightT [{} UTC]:\n      RB             : {}\n      T Bins    [ch0]: .. {} ..>",
                calibration_time_text(timestamp), rb_id, half_pair(tbin));
}

// Needs both forms to carry the same board id and time stamp. The result holds the widened tables,
// d_v from the voltage form, and no event lists.
Result<RBCalibrations, CalibrationError> RBCalibrations::assemble_from_flightcal(const RBCalibrationFlightT& fcal_t,
                                                                                const RBCalibrationFlightV& fcal_v) {
  // On mismatch both forms' text goes into the error log before the call fails.
  if (fcal_t.timestamp != fcal_v.timestamp || fcal_t.rb_id != fcal_v.rb_id) {
    log::error(kTarget, "These calibrations do not match! {} , {}", fcal_t.to_string(), fcal_v.to_string());
    return unexpected(CalibrationError::IncompatibleFlightCalibrations);
  }
  RBCalibrations cal;
  cal.rb_id = fcal_t.rb_id;
  cal.timestamp = fcal_t.timestamp;
  cal.d_v = fcal_v.d_v;
  // With no lists, to_bytestream of the result writes the six zero bytes in their place.
  cal.serialize_event_data = false;
  // Every float comes from widening one Half, so a record rebuilt this way has only half-precision
  // values in its tables.
  for (size_t r = 0; r < NCHAN; ++r)
    for (size_t k = 0; k < NWORDS; ++k) {
      cal.tbin[r][k] = fcal_t.tbin[r][k].to_float();
      cal.v_offsets[r][k] = fcal_v.v_offsets[r][k].to_float();
      cal.v_dips[r][k] = fcal_v.v_dips[r][k].to_float();
      cal.v_inc[r][k] = fcal_v.v_inc[r][k].to_float();
    }
  return cal;
}

// ---------------------------------------------------------------------------
// Calibration files

Result<RBCalibrations, CalibrationLoadError> RBCalibrations::read_from_file(const std::string& filename,
                                                                            bool discard_data) {
  // A reader that cannot be opened yields an error with empty kind and the reader's text.
  auto reader = TofPacketReader::open(filename);
  if (!reader) return unexpected(CalibrationLoadError{std::nullopt, reader.error()});
  // Reads packets until next() yields none.
  while (auto packet = reader->next()) {
    // Packets of other types are skipped unparsed.
    if (packet->packet_type != TofPacketType::RBCalibration) continue;
    size_t pos = 0;
    auto cal = RBCalibrations::from_bytestream(packet->payload, pos);
    // Only the first calibration packet is tried; if it fails to decode, later ones are not looked
    // at.
    if (!cal) return unexpected(CalibrationLoadError{cal.error(), {}});
    // Clears the lists but keeps serialize_event_data as read, so to_bytestream would then write
    // three zero counts.
    if (discard_data) {
      cal->vcal_data.clear();
      cal->tcal_data.clear();
      cal->noi_data.clear();
    }
    // Moved out so the event lists are not copied.
    return std::move(*cal);
  }
  // No calibration packet at all is reported as StreamTooShort.
  log::error(kTarget, "Can't load calibration!");
  return unexpected(CalibrationLoadError{SerializationError::StreamTooShort, {}});
}

}  // namespace tk
