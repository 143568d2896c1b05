/*
 * Encodes, decodes, calibrates and measures the paired side-A/side-B waveform. Decoding runs
 * through decode_fixed, which checks that the whole fixed record is present before decode_fields
 * reads it. to_bytestream writes the same order of head, fields, 2 × 1024 samples and tail.
 * calibrate turns the raw samples into the voltage and time vectors that the pedestal, spike,
 * charge, time-over-threshold and peak code reads. Before calibrate those vectors are empty, so
 * the helpers return 0 or −1000.
 */
#include "events/rb_waveform.hpp"

#include <cmath>

#include "calibration/tof.hpp"
#include "io/serialization.hpp"
#include "log.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
constexpr std::string_view kTarget = "tarvik_core::events::rb_waveform";

// Always writes exactly NSAMPLES values: a side of 1000 samples gets 24 zero pads and one of 1100
// loses its last 76, so the record length stays SIZE.
void put_samples(Bytes& out, const std::vector<uint16_t>& adc) {
  const size_t n = std::min(adc.size(), RBWaveform::NSAMPLES);
  for (size_t i = 0; i < n; ++i) put_u16(out, adc[i]);
  for (size_t i = n; i < RBWaveform::NSAMPLES; ++i) put_u16(out, 0);
}

// Adds the interval t[i] − t[i−1] whenever the later sample v[i] exceeds the threshold. For v =
// 0,5,6,1, t = 0,1,2,3 and threshold 4 this gives 2, and empty input gives 0.
float tot(const std::vector<float>& v, const std::vector<float>& t, float threshold) {
  const size_t n = std::min(v.size(), t.size());
  float sum = 0.0f;
  for (size_t i = 1; i < n; ++i)
    if (v[i] > threshold) sum += t[i] - t[i - 1];
  return sum;
}

// Uses the trapezoid rule over the shorter of the two vectors. With clip500 each endpoint is
// capped at 500 first, so samples 400 and 600 over 0.5 give 225 instead of 250.
float trapezoid(const std::vector<float>& v, const std::vector<float>& t, bool clip500) {
  const size_t n = std::min(v.size(), t.size());
  float sum = 0.0f;
  for (size_t i = 1; i < n; ++i) {
    float a = v[i - 1], b = v[i];
    if (clip500) {
      if (a > 500.0f) a = 500.0f;
      if (b > 500.0f) b = 500.0f;
    }
    sum += ((a + b) * (t[i] - t[i - 1])) * 0.5f;
  }
  return sum;
}

// Skips the first 20 samples, and returns −1000 when there are 20 or fewer samples or none above
// −1000.
float peak_guess(const std::vector<float>& v) {
  float best = -1000.0f;
  for (size_t i = 20; i < v.size(); ++i)
    if (v[i] > best) best = v[i];  // NaN never compares greater
  return best;
}

// Sum of the quiet samples 700..899, over 200 whatever passed.
float pedestal(const std::vector<float>& v) {
  // Reads indices up to 899 unchecked, so the caller must hold at least 900 samples; samples of 10
  // mV or more in magnitude are left out of the sum.
  float sum = 0.0f;
  for (size_t i = 700; i < 900; ++i)
    if (std::fabs(v[i]) < 10.0f) sum += v[i];
  return sum / 200.0f;
}

void side_text(std::string& out, char side, const std::vector<uint16_t>& adc) {
  if (adc.size() > 272) {
    out += format("\n  adc [{}] [{}]      : .. {} {} {} ..", side, adc.size(), adc[270], adc[271], adc[272]);
  } else {
    out += format("\n  adc [{}] [EMPTY]", side);
  }
}
}  // namespace

Result<RBWaveform> RBWaveform::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<RBWaveform>(stream, pos);
}

Result<RBWaveform> RBWaveform::decode_fields(ByteView s, size_t& pos) {
  // decode_fixed has checked that all SIZE bytes are present.
  const uint8_t* p = s.data() + pos;
  RBWaveform wf;
  wf.event_id = load_u32(p);
  wf.rb_id = p[4];
  wf.rb_channel_a = p[5];
  wf.rb_channel_b = p[6];
  wf.stop_cell = load_u16(p + 7);
  wf.adc_a = u16_vec_from_bytes(s.subspan(pos + 9, 2 * NSAMPLES));
  wf.adc_b = u16_vec_from_bytes(s.subspan(pos + 9 + 2 * NSAMPLES, 2 * NSAMPLES));
  // Field offsets are counted from just past the 2-byte head. Advancing by SIZE − 2 = 4107 covers
  // 9 field bytes, 4096 sample bytes and the 2-byte tail, which is not compared here.
  pos += SIZE - 2;
  return wf;
}

Bytes RBWaveform::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u32(out, event_id);
  put_u8(out, rb_id);
  put_u8(out, rb_channel_a);
  put_u8(out, rb_channel_b);
  put_u16(out, stop_cell);
  put_samples(out, adc_a);
  put_samples(out, adc_b);
  put_u16(out, TAIL);
  return out;
}

RBWaveform RBWaveform::from_random() {
  RBWaveform wf;
  wf.event_id = random_uint<uint32_t>();
  wf.rb_id = static_cast<uint8_t>(random_range(1, 49));
  wf.rb_channel_a = static_cast<uint8_t>(random_range(1, 8));
  wf.rb_channel_b = static_cast<uint8_t>(random_range(1, 8));
  wf.stop_cell = static_cast<uint16_t>(random_range(0, 1023));
  wf.adc_a.resize(NSAMPLES);
  wf.adc_b.resize(NSAMPLES);
  for (auto& a : wf.adc_a) a = random_uint<uint16_t>();
  for (auto& b : wf.adc_b) b = random_uint<uint16_t>();
  return wf;
}

Result<void, CalibrationError> RBWaveform::calibrate(const RBCalibrations& cali) {
  if (cali.rb_id != rb_id) {
    log::error(kTarget, "Calibration is for board {}, but wf is for {}", cali.rb_id, rb_id);
    return unexpected(CalibrationError::WrongBoardId);
  }
  auto side = [&](uint8_t ch, const std::vector<uint16_t>& adc, std::vector<float>& volts, std::vector<float>& times) {
    std::vector<float> v(NSAMPLES, 0.0f);
    // The stored channel is 0-based while the calibration takes 1-based channels, hence the + 1:
    // channel 0 uses calibration channel 1.
    cali.apply_vcal(unsigned(ch) + 1, stop_cell, adc, v);
    std::vector<float> t(NSAMPLES, 0.0f);
    cali.apply_tcal(unsigned(ch) + 1, stop_cell, t);
    volts = std::move(v);
    times = std::move(t);
  };
  side(rb_channel_a, adc_a, voltages_a, times_a);
  side(rb_channel_b, adc_b, voltages_b, times_b);
  return {};
}

Result<void, CalibrationError> RBWaveform::subtract_pedestals() {
  // Both sides are checked before either is changed, so a failure leaves both untouched; 900 is
  // the count that pedestal indexes up to.
  if (voltages_a.size() < 900 || voltages_b.size() < 900) {
    log::error(kTarget, "Can not subtract pedestals, the waveform is not calibrated! (voltages: {} / {})",
               voltages_a.size(), voltages_b.size());
    return unexpected(CalibrationError::EmptyInputData);
  }
  const float ped_a = pedestal(voltages_a);
  const float ped_b = pedestal(voltages_b);
  for (auto& v : voltages_a) v -= ped_a;
  for (auto& v : voltages_b) v -= ped_b;
  return {};
}

void RBWaveform::apply_spike_filter() {
  std::vector<float>* both[] = {&voltages_a, &voltages_b};
  clean_spikes(both, true);
}

float RBWaveform::get_tot_a(float threshold) const { return tot(voltages_a, times_a, threshold); }
float RBWaveform::get_tot_b(float threshold) const { return tot(voltages_b, times_b, threshold); }
float RBWaveform::charge_a_trap() const { return trapezoid(voltages_a, times_a, false); }
float RBWaveform::charge_b_trap() const { return trapezoid(voltages_b, times_b, false); }
float RBWaveform::charge_a_below_500_trap() const { return trapezoid(voltages_a, times_a, true); }
float RBWaveform::charge_b_below_500_trap() const { return trapezoid(voltages_b, times_b, true); }
float RBWaveform::max_peak_a_guess() const { return peak_guess(voltages_a); }
float RBWaveform::max_peak_b_guess() const { return peak_guess(voltages_b); }

std::string RBWaveform::to_string() const {
  std::string out = "<RBWaveform:";
  out += format(
      "\n  Event ID  : {}\n  RB        : {}\n  ChannelA  : {}\n  ChannelB  : {}\n  Paddle ID : {}\n  Stop cell : {}",
      event_id, rb_id, rb_channel_a, rb_channel_b, paddle_id, stop_cell);
  side_text(out, 'A', adc_a);
  side_text(out, 'B', adc_b);
  return out;
}

}  // namespace tk
