#pragma once
// Routines that put the master trigger board's trigger logic into named
// configurations.  They keep no state: the board's registers are the only
// record of the configuration.  Each stops at the first failure of the
// client and returns it; fields written before it stay written.
#include <cstdint>

#include "io/ipbus.hpp"

namespace tk::control {

// A fraction (32-bit float) as a prescale register value: floor of
// prescale * 2^32 in float, saturated; NaN and negatives give 0.
uint32_t prescale_register_value(float prescale);

IPBusResult<void> reset_daq(IPBus& bus);

IPBusResult<void> set_inner_tof_threshold(IPBus& bus, uint8_t threshold);
IPBusResult<void> set_outer_tof_threshold(IPBus& bus, uint8_t threshold);
IPBusResult<void> set_total_tof_threshold(IPBus& bus, uint8_t threshold);
IPBusResult<void> set_cube_side_threshold(IPBus& bus, uint8_t threshold);
IPBusResult<void> set_cube_top_threshold(IPBus& bus, uint8_t threshold);
IPBusResult<void> set_umbrella_threshold(IPBus& bus, uint8_t threshold);
IPBusResult<void> set_cortina_threshold(IPBus& bus, uint8_t threshold);
// Nine of the ten thresholds := 0; the cortina keeps its value.
IPBusResult<void> clear_nhit_thresholds(IPBus& bus);
// Bit 31 of 0x14.
IPBusResult<void> set_configurable_trigger(IPBus& bus, bool enable);

IPBusResult<void> set_any_trigger(IPBus& bus, float prescale);
IPBusResult<void> set_track_trigger(IPBus& bus, float prescale);
IPBusResult<void> set_central_track_trigger(IPBus& bus, float prescale);

IPBusResult<void> set_zelk_antiparticle_trigger(IPBus& bus, bool use_beta);
IPBusResult<void> set_zelk422_antiparticle_trigger(IPBus& bus, bool use_beta);
IPBusResult<void> set_zelk_any_trigger_combo(IPBus& bus, float prescale, bool use_beta);
IPBusResult<void> set_zelk_track_trigger_combo(IPBus& bus, float prescale, bool use_beta);
IPBusResult<void> set_zelk_central_track_trigger_combo(IPBus& bus, float prescale, bool use_beta);
IPBusResult<void> set_zelk422_central_track_trigger_combo(IPBus& bus, float prescale, bool use_beta);

IPBusResult<void> set_umbcube_trigger(IPBus& bus);
IPBusResult<void> set_umb3cube_trigger(IPBus& bus);
IPBusResult<void> set_umbcorcube_trigger(IPBus& bus);
IPBusResult<void> set_umbcubez_trigger(IPBus& bus);
IPBusResult<void> set_corcubeside_trigger(IPBus& bus);

// Every trigger enable and prescale := 0; thresholds, the use-beta bit, the
// cyclic trigger and the ZELK prescale stay.
IPBusResult<void> unset_all_triggers(IPBus& bus);

}  // namespace tk::control
