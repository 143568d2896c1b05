#pragma once
// One paddle hit: what the waveform analysis found at the two ends (A, B) of
// a scintillator paddle, plus the geometry and timing attached afterwards.
// The measured values are kept as raw half-precision patterns so that every
// stored value (NaN payloads included) survives a round trip.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "database.hpp"
#include "errors.hpp"
#include "io/parsers.hpp"
#include "protocol_version.hpp"
#include "util/half.hpp"

namespace tk {

struct TofHit {
  static constexpr uint16_t HEAD = 0xF0F0;
  static constexpr uint16_t TAIL = 0x0F0F;
  static constexpr size_t SIZE = 44;
  // The older form ends with the tail right after baseline_b_rms.
  static constexpr size_t SIZE_OLD = 30;

  static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

  float paddle_len = kNaN;  // mm
  float timing_offset = 0.0f;  // ns
  float coax_cbl_time = kNaN;  // ns
  float hart_cbl_time = kNaN;  // ns
  float event_t0 = kNaN;  // ns
  float x = kNaN;  // mm
  float y = kNaN;
  float z = kNaN;
  // The half fields in wire order (offsets 3-22, then 24-41), so that the
  // decoder can copy the two runs at once.
  Half time_a{}, time_b{};
  Half peak_a{}, peak_b{};
  Half charge_a{}, charge_b{};
  Half TOT_low_a{};
  Half baseline_a{}, baseline_a_rms{};
  Half phase{};
  Half baseline_b{}, baseline_b_rms{};
  Half TOT_low_b{}, TOT_high_a{}, TOT_high_b{};
  Half TOT_slp_low_a{}, TOT_slp_low_b{}, TOT_slp_high_a{}, TOT_slp_high_b{};
  uint8_t paddle_id = 0;
  ProtocolVersion version = ProtocolVersion::V1;
  bool valid = true;  // false only for a placeholder of a hit that failed to decode

  // Either wire form (44-byte, or the older 30-byte one), searched from `pos`.
  static Result<TofHit> from_bytestream(ByteView stream, size_t& pos);
  // The usual case, decided without the general marker searches: a 44-byte
  // hit exactly at `pos` with no 0x0F0F between offset 28 and its tail.
  // Fills `out` and advances `pos` when it applies (from_bytestream would
  // give the same hit); returns false and changes nothing otherwise.
  static bool decode_plain(ByteView stream, size_t& pos, TofHit& out);
  // Fields of the 44-byte form, `pos` just past the head (for decode_fixed).
  static Result<TofHit> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  // Appends the 44-byte form.
  void append_to(Bytes& out) const;

  float get_time_a() const { return time_a.to_float(); }
  float get_time_b() const { return time_b.to_float(); }
  float get_peak_a() const { return peak_a.to_float(); }
  float get_peak_b() const { return peak_b.to_float(); }
  float get_charge_a() const { return charge_a.to_float(); }
  float get_charge_b() const { return charge_b.to_float(); }
  float get_baseline_a() const { return baseline_a.to_float(); }
  float get_baseline_a_rms() const { return baseline_a_rms.to_float(); }
  float get_baseline_b() const { return baseline_b.to_float(); }
  float get_baseline_b_rms() const { return baseline_b_rms.to_float(); }
  float get_phase() const { return phase.to_float(); }
  float get_TOT_low_a() const { return TOT_low_a.to_float(); }
  float get_TOT_low_b() const { return TOT_low_b.to_float(); }
  float get_TOT_high_a() const { return TOT_high_a.to_float(); }
  float get_TOT_high_b() const { return TOT_high_b.to_float(); }
  float get_TOT_slp_low_a() const { return TOT_slp_low_a.to_float(); }
  float get_TOT_slp_low_b() const { return TOT_slp_low_b.to_float(); }
  float get_TOT_slp_high_a() const { return TOT_slp_high_a.to_float(); }
  float get_TOT_slp_high_b() const { return TOT_slp_high_b.to_float(); }

  // Derived values, single precision, operations in the order written.
  float get_t0_uncorrected() const;
  float get_pos() const;
  float get_edep() const;
  float get_edep_att() const;
  bool obeys_causality() const;
  float get_phase_delay() const;
  float get_cable_delay() const { return hart_cbl_time - coax_cbl_time; }
  float get_t0() const { return timing_offset + event_t0; }
  float distance(const TofHit& other) const;

  void set_paddle(float plen, float coax_cbl, float hart_cbl) {
    paddle_len = plen;
    coax_cbl_time = coax_cbl;
    hart_cbl_time = hart_cbl;
  }
  // Cable times, length (cm -> mm) and the position (mm) from the paddle ends.
  void set_paddle_geometry(const TofPaddle& paddle);

  // Number of quarter turns that bring the phase into (0, pi/2]; 0 for a
  // phase that is not finite.
  int16_t phase_rotations() const;

  // Bitwise equality of the stored values (NaN fields equal when their bits are).
  friend bool operator==(const TofHit& a, const TofHit& b);
};

std::string display(const TofHit& h);

}  // namespace tk
