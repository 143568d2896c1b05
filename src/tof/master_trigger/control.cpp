/*
 * Configures the master trigger's thresholds, prescales and trigger modes with IPbus register
 * writes. Thresholds are 8-bit fields packed into three threshold words and are changed by
 * read-modify-write, so the word's other fields survive. Prescales take a whole 32-bit word,
 * derived from a fraction by prescale_register_value. Combined set-ups run their steps through
 * steps(), which stops at the first failing step and returns its error. Steps already done stay
 * applied when a later one fails.
 */
#include "tof/master_trigger/control.hpp"

#include <cmath>

#include "log.hpp"
#include "tof/master_trigger/registers.hpp"
#include "tof/master_trigger/stdout.hpp"

namespace tk::control {

namespace {

constexpr std::string_view kTarget = "tarvik_core::tof::master_trigger::control";

constexpr uint32_t kThresh0 = 0x14;
constexpr uint32_t kThresh1 = 0x15;
constexpr uint32_t kThresh2 = 0x16;
constexpr uint32_t kPoissonAddr = 0x09;
constexpr uint32_t kAnyPrescaleAddr = 0x40;
constexpr uint32_t kTrackPrescaleAddr = 0x41;
constexpr uint32_t kCentralPrescaleAddr = 0x42;
constexpr uint32_t kAntiparticleEnable = 0x01000000;
constexpr uint32_t kAntiparticleUseBeta = 0x02000000;
constexpr uint32_t kConfigurableEnable = 0x80000000;

// One read and one write of the whole register word.
IPBusResult<void> update_field(IPBus& bus, uint32_t addr, uint32_t mask, uint32_t shift, uint32_t value) {
  auto w = bus.read(addr);
  if (!w) return std::unexpected(w.error());
  return bus.write(addr, (*w & ~mask) | ((value << shift) & mask));
}

// The threshold is the byte at `shift` within the word at `addr`.
IPBusResult<void> threshold(IPBus& bus, std::string_view what, uint32_t addr, uint32_t shift, uint8_t t) {
  log::info(kTarget, "Setting {} threshold {}!", what, unsigned(t));
  return update_field(bus, addr, 0xFFu << shift, shift, t);
}

IPBusResult<void> prescale(IPBus& bus, std::string_view what, uint32_t addr, float p) {
  log::info(kTarget, "Setting {} with prescale {}!", what, p);
  return bus.write(addr, prescale_register_value(p));
}

// The three thresholds are written first. Word 0 is read only afterwards, so the final write keeps
// them. The enable bit is always set, and the use-beta bit is added when asked; an already set
// use-beta bit stays when use_beta is false.
IPBusResult<void> antiparticle(IPBus& bus, bool use_beta, uint8_t inner, uint8_t outer, uint8_t total) {
  log::info(kTarget, "Setting ZELK Antiparticle trigger, use beta {}!", use_beta);
  if (auto r = set_inner_tof_threshold(bus, inner); !r) return r;
  if (auto r = set_outer_tof_threshold(bus, outer); !r) return r;
  if (auto r = set_total_tof_threshold(bus, total); !r) return r;
  auto w = bus.read(kThresh0);
  if (!w) return std::unexpected(w.error());
  uint32_t v = *w | kAntiparticleEnable;
  if (use_beta) v |= kAntiparticleUseBeta;
  return bus.write(kThresh0, v);
}

// Runs the steps in order up to the first failure.
template <class... S>
IPBusResult<void> steps(S&&... s) {
  IPBusResult<void> r{};
  ((r = s(), r.has_value()) && ...);
  return r;
}

}  // namespace

// The fraction is scaled by 2^32 and floored. 4294967040 is the largest float below 2^32, so any p
// of 1.0 or more saturates to 0xFFFFFFFF. Example: p = 0.25 gives 1073741824.
uint32_t prescale_register_value(float p) {
  float v = std::floor(p * 4294967296.0f);
  if (v > 4294967040.0f) return 0xFFFFFFFFu;
  if (v >= 0.0f) return uint32_t(v);
  return 0;  // negative or NaN
}

IPBusResult<void> reset_daq(IPBus& bus) {
  log::info(kTarget, "Resetting DAQ!");
  return bus.write(mtb::DAQ_RESET_ADDR, 1);
}

// Word 0 holds inner in bits 0-7, outer in 8-15 and total in 16-23. Word 1 holds cube side in 0-7
// and cube top in 8-15. Cortina is bits 16-23 of word 2.
IPBusResult<void> set_inner_tof_threshold(IPBus& bus, uint8_t t) { return threshold(bus, "inner TOF", kThresh0, 0, t); }
IPBusResult<void> set_outer_tof_threshold(IPBus& bus, uint8_t t) { return threshold(bus, "outer TOF", kThresh0, 8, t); }
IPBusResult<void> set_total_tof_threshold(IPBus& bus, uint8_t t) { return threshold(bus, "total TOF", kThresh0, 16, t); }
IPBusResult<void> set_cube_side_threshold(IPBus& bus, uint8_t t) { return threshold(bus, "cube side", kThresh1, 0, t); }
IPBusResult<void> set_cube_top_threshold(IPBus& bus, uint8_t t) { return threshold(bus, "cube top", kThresh1, 8, t); }
IPBusResult<void> set_cortina_threshold(IPBus& bus, uint8_t t) { return threshold(bus, "cortina", kThresh2, 16, t); }

// The low byte of word 2 is replaced by hand, and the word is printed after each step of the
// change.
IPBusResult<void> set_umbrella_threshold(IPBus& bus, uint8_t t) {
  log::info(kTarget, "Setting umbrella threshold {}!", unsigned(t));
  auto r = bus.read(kThresh2);
  if (!r) return std::unexpected(r.error());
  uint32_t w = *r;
  mtb::print_line(tk::format("Got trig settings {}", w));
  w &= ~0xFFu;
  mtb::print_line(tk::format("Got trig settings {}", w));
  w |= t;
  mtb::print_line(tk::format("Got trig settings {}", w));
  mtb::print_line(tk::format("The threshold is set to {}", w & 0xFF));
  return bus.write(kThresh2, w);
}

IPBusResult<void> clear_nhit_thresholds(IPBus& bus) {
  // The nine fields are cleared through their register descriptors. The first failure stops the
  // loop, and fields cleared before it stay at 0.
  for (const MTBRegister* f : {&mtb::INNER_TOF_THRESH, &mtb::OUTER_TOF_THRESH, &mtb::TOTAL_TOF_THRESH,
                               &mtb::CUBE_SIDE_THRESH, &mtb::CUBE_TOP_THRESH, &mtb::CUBE_BOT_THRESH,
                               &mtb::CUBE_CORNER_THRESH, &mtb::UMB_THRESH, &mtb::UMB_CENTER_THRESH})
    if (auto r = f->set(bus, 0); !r) return r;
  return {};
}

IPBusResult<void> set_configurable_trigger(IPBus& bus, bool enable) {
  log::info(kTarget, enable ? "Enabling configurable trigger!" : "Disabling configurable trigger!");
  // The configurable-trigger switch is bit 31 of word 0.
  return update_field(bus, kThresh0, kConfigurableEnable, 31, enable ? 1 : 0);
}

IPBusResult<void> set_any_trigger(IPBus& bus, float p) { return prescale(bus, "any trigger", kAnyPrescaleAddr, p); }
IPBusResult<void> set_track_trigger(IPBus& bus, float p) {
  return prescale(bus, "track trigger", kTrackPrescaleAddr, p);
}
IPBusResult<void> set_central_track_trigger(IPBus& bus, float p) {
  return prescale(bus, "CENTRAL TRACK trigger", kCentralPrescaleAddr, p);
}

// The inner, outer and total thresholds used here are 3, 3 and 8. The 422 variant below uses 2, 2
// and 4.
IPBusResult<void> set_zelk_antiparticle_trigger(IPBus& bus, bool use_beta) {
  return antiparticle(bus, use_beta, 3, 3, 8);
}
IPBusResult<void> set_zelk422_antiparticle_trigger(IPBus& bus, bool use_beta) {
  return antiparticle(bus, use_beta, 2, 2, 4);
}

// The global flag is set first, then the antiparticle thresholds, then the prescale. A failure
// stops the sequence there.
IPBusResult<void> set_zelk_any_trigger_combo(IPBus& bus, float p, bool use_beta) {
  log::info(kTarget, "Setting ZELK + Any trigger combo");
  return steps([&] { return mtb::ANY_TRIG_IS_GLOBAL.set(bus, 1); },
               [&] { return set_zelk_antiparticle_trigger(bus, use_beta); },
               [&] { return set_any_trigger(bus, p); });
}

IPBusResult<void> set_zelk_track_trigger_combo(IPBus& bus, float p, bool use_beta) {
  log::info(kTarget, "Setting ZELK + Track trigger combo");
  return steps([&] { return mtb::TRACK_TRIG_IS_GLOBAL.set(bus, 1); },
               [&] { return set_zelk_antiparticle_trigger(bus, use_beta); },
               [&] { return set_track_trigger(bus, p); });
}

IPBusResult<void> set_zelk_central_track_trigger_combo(IPBus& bus, float p, bool use_beta) {
  log::info(kTarget, "Setting ZELK + Central Track trigger combo");
  return steps([&] { return mtb::TRACK_CENTRAL_IS_GLOBAL.set(bus, 1); },
               [&] { return set_zelk_antiparticle_trigger(bus, use_beta); },
               [&] { return set_central_track_trigger(bus, p); });
}

IPBusResult<void> set_zelk422_central_track_trigger_combo(IPBus& bus, float p, bool use_beta) {
  log::info(kTarget, "Setting ZELK + Central Track trigger combo");
  return steps([&] { return mtb::TRACK_CENTRAL_IS_GLOBAL.set(bus, 1); },
               [&] { return set_zelk422_antiparticle_trigger(bus, use_beta); },
               [&] { return set_central_track_trigger(bus, p); });
}

IPBusResult<void> set_umbcube_trigger(IPBus& bus) {
  // Thresholds are cleared before the configurable switch is set here, whereas
  // set_umb3cube_trigger does these two steps in the opposite order.
  return steps([&] { return clear_nhit_thresholds(bus); }, [&] { return set_configurable_trigger(bus, true); },
               [&] { return set_umbrella_threshold(bus, 1); }, [&] { return set_inner_tof_threshold(bus, 1); });
}

IPBusResult<void> set_umb3cube_trigger(IPBus& bus) {
  return steps([&] { return set_configurable_trigger(bus, true); }, [&] { return clear_nhit_thresholds(bus); },
               [&] { return set_umbrella_threshold(bus, 1); }, [&] { return set_inner_tof_threshold(bus, 3); });
}

IPBusResult<void> set_umbcorcube_trigger(IPBus& bus) {
  return steps([&] { return clear_nhit_thresholds(bus); }, [&] { return set_configurable_trigger(bus, true); },
               [&] { return set_umbrella_threshold(bus, 1); }, [&] { return set_cortina_threshold(bus, 1); },
               [&] { return set_inner_tof_threshold(bus, 1); });
}

IPBusResult<void> set_umbcubez_trigger(IPBus& bus) {
  return steps([&] { return clear_nhit_thresholds(bus); }, [&] { return set_configurable_trigger(bus, true); },
               [&] { return set_umbrella_threshold(bus, 1); }, [&] { return set_cube_top_threshold(bus, 1); });
}

IPBusResult<void> set_corcubeside_trigger(IPBus& bus) {
  return steps([&] { return clear_nhit_thresholds(bus); }, [&] { return set_configurable_trigger(bus, true); },
               [&] { return set_cortina_threshold(bus, 1); }, [&] { return set_cube_side_threshold(bus, 1); });
}

IPBusResult<void> unset_all_triggers(IPBus& bus) {
  // Word 0 is read once up front, and only the antiparticle-enable bit is cleared from that
  // snapshot. After that come the Poisson rate, the three prescales, the configurable switch, the
  // three global flags and the TRACK UMB CENTRAL prescale, all set to 0 in that order.
  auto w = bus.read(kThresh0);
  if (!w) return std::unexpected(w.error());
  return steps([&] { return bus.write(kThresh0, *w & ~kAntiparticleEnable); },
               [&] {
                 log::info(kTarget, "Setting poisson trigger with rate {}!", 0);
                 return bus.write(kPoissonAddr, 0);
               },
               [&] { return set_any_trigger(bus, 0.0f); }, [&] { return set_track_trigger(bus, 0.0f); },
               [&] { return set_central_track_trigger(bus, 0.0f); },
               [&] { return set_configurable_trigger(bus, false); },
               [&] { return mtb::TRACK_TRIG_IS_GLOBAL.set(bus, 0); },
               [&] { return mtb::ANY_TRIG_IS_GLOBAL.set(bus, 0); },
               [&] { return mtb::TRACK_CENTRAL_IS_GLOBAL.set(bus, 0); },
               [&] {
                 log::info(kTarget, "Setting TRACK UMB CENTRAL trigger with prescale {}!", 0);
                 return bus.write(mtb::TRACK_UMB_CENTRAL_PRESCALE_ADDR, 0);
               });
}

}  // namespace tk::control
