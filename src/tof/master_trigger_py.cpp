// Python face of MasterTrigger (submodule tof): every method and property
// reaches the board through the object's one IPbus connection, so each takes
// an exclusive borrow, also when it only reads.
#include "events/tof_event.hpp"
#include "log.hpp"
#include "python/bind.hpp"
#include "tof/master_trigger.hpp"
#include "tof/master_trigger/control.hpp"
#include "tof/master_trigger/registers.hpp"
#include "tof/master_trigger/stdout.hpp"

namespace py = tk::py;
namespace mtb = tk::mtb;
namespace control = tk::control;
using tk::IPBusResult;
using tk::MasterTrigger;
using tk::MTBRegister;

namespace {

// A failed connection becomes a Python InternalError carrying the address and the client's
// message; on success the MasterTrigger is moved out of the result.
MasterTrigger connect(std::string target_address) {
  auto m = MasterTrigger::connect(target_address);
  if (!m) throw py::InternalError("Unable to connect to " + target_address + ": " + m.error().message);
  return std::move(*m);
}

// ---- one register field -----------------------------------------------------
template <const MTBRegister& R>
IPBusResult<uint32_t> get_int(MasterTrigger& m) {
  // Each template binds one constant descriptor at compile time, so each generated function reads
  // or writes exactly that field through the object's bus member.
  return R.get(m.bus);
}
template <const MTBRegister& R>
IPBusResult<bool> get_bool(MasterTrigger& m) {
  // Any nonzero value counts as true. This matters for single-bit fields above bit 0: get returns
  // 2 for mask 0x2, not 1.
  auto v = R.get(m.bus);
  if (!v) return std::unexpected(v.error());
  return *v != 0;
}
template <const MTBRegister& R>
IPBusResult<void> set_int(MasterTrigger& m, uint32_t value) {
  // For rmw fields such as the thresholds, the 32-bit value is cut to the field's width; for
  // example, 300 on an 8-bit threshold stores 44.
  return R.set(m.bus, value);
}
template <const MTBRegister& R>
IPBusResult<void> set_bool(MasterTrigger& m, bool value) {
  // For rmw fields the 1 is placed at the field's bit, so set_bool on TIU_USE_AUX_LINK sets bit 1
  // of 0x0E.
  return R.set(m.bus, value ? 1 : 0);
}
template <const MTBRegister& R, uint32_t V>
IPBusResult<void> set_const(MasterTrigger& m) {
  // V is fixed per binding: 1 on FORCE_TRIGGER pulses one trigger, while 0 or 1 on
  // CYCLIC_TRIGGER_EN switches that bit.
  return R.set(m.bus, V);
}
template <const MTBRegister& R>
IPBusResult<uint32_t> set_link_enable(MasterTrigger& m, uint32_t value) {
  // Returns the value as passed, not as stored: link-enable fields keep only 10 bits, so 0x7FF is
  // stored as 0x3FF but 0x7FF is returned.
  if (auto r = R.set(m.bus, value); !r) return std::unexpected(r.error());
  return value;
}

// ---- packet ids and DAQ -------------------------------------------------------
IPBusResult<void> reset_daq(MasterTrigger& m) { return m.bus.write(mtb::DAQ_RESET_ADDR, 1); }
IPBusResult<uint16_t> get_expected_pid(MasterTrigger& m) { return m.bus.target_next_pid(); }
IPBusResult<void> realign_packet_id(MasterTrigger& m) { return m.bus.realign_packet_id(); }
void set_packet_id(MasterTrigger& m, uint16_t pid) { m.bus.set_packet_id(pid); }
// Returns the client's pid member without any bus transaction, so it cannot fail.
uint16_t get_packet_id(MasterTrigger& m) { return m.bus.pid; }

// ---- triggers -----------------------------------------------------------------
IPBusResult<void> set_poisson_trigger(MasterTrigger& m, uint32_t rate) {
  // rate * 4294967295 / 1e8 Hz; rates above the clock's cannot be more than every cycle.
  uint64_t v = uint64_t(rate) * 4294967295ull / 100000000ull;
  // The product is formed in 64 bits because rate * 4294967295 exceeds 32 bits for any rate above
  // 1. Rate 1000 gives 42949; rate 100000000 or more gives 0xFFFFFFFF.
  return mtb::POISSON_RATE.set(m.bus, v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v));
}
IPBusResult<float> get_zelk_trigger_prescale(MasterTrigger& m) {
  auto v = mtb::ZELK_PRESCALE.get(m.bus);
  if (!v) return std::unexpected(v.error());
  // The register is divided by 2^32, so 0x80000000 reads as 0.5. float(0xFFFFFFFF) rounds to 2^32,
  // so a full register reads as 1.0.
  return float(*v) / 4294967296.0f;
}
IPBusResult<float> set_zelk_trigger_prescale(MasterTrigger& m, float prescale) {
  // The fraction is converted to the 32-bit register value first, then written through the field's
  // read-modify-write set.
  if (auto r = mtb::ZELK_PRESCALE.set(m.bus, control::prescale_register_value(prescale)); !r)
    return std::unexpected(r.error());
  // Returns the float passed in, not the value stored in the register.
  return prescale;
}
template <IPBusResult<void> (*F)(tk::IPBus&, float, bool)>
IPBusResult<void> combo(MasterTrigger& m, float prescale, bool use_beta) {
  // Adapts a control routine that takes the IPbus client into a MasterTrigger method. The function
  // pointer is a template argument, so each binding is a distinct function.
  return F(m.bus, prescale, use_beta);
}
template <IPBusResult<void> (*F)(tk::IPBus&)>
IPBusResult<void> routine(MasterTrigger& m) {
  return F(m.bus);
}
IPBusResult<void> set_trace_suppression(MasterTrigger& m, bool trace_sup) {
  return mtb::TRACE_SUPPRESSION.set(m.bus, trace_sup ? 0 : 1);
}

// ---- links and counters -------------------------------------------------------
IPBusResult<bool> set_lt_link_automask(MasterTrigger& m, bool toggle) {
  // The field is written as 1 or 0 at bit 0 of 0x247, leaving RB_INTEGRATION_WINDOW_SWAP at bit 1
  // as read.
  if (auto r = mtb::LT_LINK_AUTOMASK.set(m.bus, toggle ? 1 : 0); !r) return std::unexpected(r.error());
  // true after any successful write, whether toggle was true or false; a failed write returns its
  // error instead.
  return true;
}
IPBusResult<std::map<uint8_t, uint32_t>> get_ltb_links_ready(MasterTrigger& m) {
  std::map<uint8_t, uint32_t> out;
  const auto& regs = mtb::lt_link_ready();
  // Reads the five link-ready fields in order from 0x1A to 0x1E, keyed 0-4. The first failed read
  // discards the partial map and returns its error.
  for (size_t k = 0; k < regs.size(); ++k) {
    auto v = regs[k].get(m.bus);
    if (!v) return std::unexpected(v.error());
    out[uint8_t(k)] = *v;
  }
  return out;
}
IPBusResult<std::map<uint8_t, uint32_t>> get_ltb_event_cnts(MasterTrigger& m) { return mtb::get_ltb_event_cnts(m.bus); }
IPBusResult<std::map<uint8_t, uint8_t>> get_rb_event_cnts(MasterTrigger& m) { return mtb::get_rb_event_cnts(m.bus); }
IPBusResult<void> reset_rb_counters(MasterTrigger& m) {
  // The descriptor's text is printed to standard output before the write, so the line appears even
  // if the write then fails.
  mtb::print_line(display(mtb::RB_CNTS_RESET));
  // RB_CNTS_RESET is a pulse field, so 1 is written to 0xFF without reading it first.
  return mtb::RB_CNTS_RESET.set(m.bus, 1);
}
IPBusResult<void> set_ltb_ch_mask(MasterTrigger& m, uint8_t lt_link, uint8_t mask) {
  // ltb_channel_masks has 25 entries, indices 0-24, so lt_link above 24 goes to py::value_error
  // before the array is indexed.
  if (lt_link > 24) py::value_error("Mask has to be in range 0-24!");
  // The rmw field is 4 bits at bit 0 of 0x50 + lt_link, so only bits 0-3 of mask are kept (mask
  // 0x15 stores 0x5) and the rest of that word stays as read.
  return mtb::ltb_channel_masks()[lt_link].set(m.bus, mask);
}

// ---- events -------------------------------------------------------------------
tk::TofEvent get_event(MasterTrigger& m, bool read_until_footer, bool verbose, bool debug) {
  // read_until_footer and verbose are used only on the debug path, whose error text goes to
  // py::value_error as is.
  if (debug) {
    auto ev = mtb::read_mtb_event_debug(m.bus, read_until_footer, verbose);
    if (!ev) py::value_error(ev.error());
    return std::move(*ev);
  }
  auto ev = mtb::read_mtb_event(m.bus);
  if (!ev) py::value_error(display(ev.error()));
  // A successful read may still hold no event; that case is logged as a warning and gives an empty
  // TofEvent rather than an error. Below, the first dereference opens the result and the second
  // the event it holds.
  if (!*ev) {
    tk::log::warn("tarvik_core::tof::master_trigger", "Did not get an event, returning empty event!");
    return tk::TofEvent{};
  }
  return std::move(**ev);
}

constexpr const char* kSetLtbChMaskDoc =
    "Set a channel mask for a LTB. \n\n# Arguments\n* lt_link : 0-24, dsi/j connection of the LTB on the MTB\n"
    "* mask    : bitmask 1 = ch0 2 = ch1, etc. setting a channel\n            to 1 will DISABLE the channel!";
constexpr const char* kLostRateDoc =
    "Get the lost global trigger rate in Hz\n\nThis is the rate of triggers which got \ndropped due to TIU BUSY "
    "signal + those which \nget dropped due to the RBs being busy";

}  // namespace

// Binds MasterTrigger to Python, built through connect. A getter and a setter under the same name
// form one property: swap_rb_link_ids, tiu_timeout_cnt, ignore_tiu_busy,
// tiu_emulation_mode_bsy_cnt and tiu_busy_ignore. Most entries are the field templates above
// instantiated on one descriptor each. The ZELK combinations and the umbrella and cube routines
// reach the control functions through combo and routine. Plain set_int setters pass the 32-bit
// Python value, and the field's mask decides how much of it is stored.
TK_PY_CLASS(
    MasterTrigger, "MasterTrigger", "", py::constructor<MasterTrigger, &connect>("(target_address)"),
    // connection, rates and TIU
    py::method<&reset_daq>("reset_daq", "()", ""),
    py::method<&get_expected_pid>("get_expected_pid", "()", ""),
    py::method<&realign_packet_id>("realign_packet_id", "()", ""),
    py::method<&set_packet_id>("set_packet_id", "(pid)", ""),
    py::method<&get_packet_id>("get_packet_id", "()", ""),
    py::getter<&get_int<mtb::TRIGGER_RATE>>("rate", "Get the global trigger rate in Hz"),
    py::getter<&get_bool<mtb::RB_INTEGRATION_WINDOW_SWAP>>("swap_rb_link_ids", ""),
    py::setter<&set_int<mtb::RB_INTEGRATION_WINDOW_SWAP>>("swap_rb_link_ids", "", "swap"),
    py::getter<&get_int<mtb::LOST_TRIGGER_RATE>>("lost_rate", kLostRateDoc),
    py::getter<&get_int<mtb::PRESCALE_BYPASS>>("prescale_bypass", ""),
    py::getter<&get_int<mtb::CLK_FREQ>>("clock_rate", ""),
    py::getter<&get_int<mtb::RB_LOST_TRIGGER_RATE>>("rb_lost_rate", "The lost rate which occured due to RB busy timeouts"),
    py::getter<&get_int<mtb::TIU_LOST_TRIGGER_RATE>>("tiu_lost_rate",
                                                     "The lost rate which occured due to the tracker BUSY signal"),
    py::getter<&get_int<mtb::TRG_LOST_TRIGGER_RATE>>("trg_lost_trg_rate", "the lost rate due to the trigger internal busy"),
    py::getter<&get_int<mtb::TIU_TIMEOUT_CNT>>("tiu_timeout_cnt",
                                               "the amount of fixed deadtime used by the tiu in units of 10ns"),
    py::getter<&get_int<mtb::TIU_BUSY_RATE>>("tiu_busy_rate", "get tiu busy rate in Hz"),
    py::method<&get_int<mtb::TIU_EMULATION_MODE>>("get_tiu_emulation_mode", "()", "Check if the TIU emulation mode is on\n"),
    py::getter<&get_int<mtb::TIU_USE_FIXED_DEADTIME>>(
        "ignore_tiu_busy", "check if the MTB is ignoring the TIU and using fixed internal busy"),
    py::setter<&set_int<mtb::TIU_EMULATION_MODE>>("tiu_emulation_mode", ""),
    py::setter<&set_int<mtb::TIU_TIMEOUT_CNT>>("tiu_timeout_cnt", ""),
    py::setter<&set_int<mtb::TIU_USE_FIXED_DEADTIME>>("ignore_tiu_busy", ""),
    py::setter<&set_int<mtb::TIU_EMU_BUSY_CNT>>("tiu_emulation_mode_bsy_cnt", "", "cycles"),
    py::getter<&get_int<mtb::TIU_EMU_BUSY_CNT>>("tiu_emulation_mode_bsy_cnt", ""),
    // cyclic, forced and combined triggers
    py::method<&get_bool<mtb::CYCLIC_TRIGGER_EN>>("get_enable_cyclic_trig", "()", ""),
    py::method<&set_const<mtb::CYCLIC_TRIGGER_EN, 0>>("disable_cyclic_trig", "()", ""),
    py::method<&set_const<mtb::CYCLIC_TRIGGER_EN, 1>>("enable_cyclic_trig", "()", ""),
    py::method<&get_int<mtb::CYCLIC_TRIGGER_INTERVAL>>("get_cyclic_trigger_interval", "()", ""),
    py::method<&set_int<mtb::CYCLIC_TRIGGER_INTERVAL>>("set_cyclic_trigger_interval", "(interval)", ""),
    py::method<&set_const<mtb::FORCE_TRIGGER, 1>>("trigger", "()", "Issue a one-time forced trigger"),
    py::method<&set_poisson_trigger>("set_poisson_trigger", "(rate)", ""),
    py::method<&combo<&control::set_zelk_track_trigger_combo>>("set_zelk_track_trigger", "(prescale, use_beta)", ""),
    py::method<&combo<&control::set_zelk_any_trigger_combo>>("set_zelk_any_trigger", "(prescale, use_beta)", ""),
    py::method<&combo<&control::set_zelk_central_track_trigger_combo>>("set_zelk_central_track_trigger",
                                                                      "(prescale, use_beta)", ""),
    py::method<&combo<&control::set_zelk422_central_track_trigger_combo>>("set_zelk422_central_track_trigger",
                                                                         "(prescale, use_beta)", ""),
    // LTB links
    py::method<&get_int<mtb::LT_LINK_EN0>>("get_lt_link_en0", "()", "Get the status of enabling for LTBs 0-9"),
    py::method<&get_int<mtb::LT_LINK_EN1>>("get_lt_link_en1", "()", "Get the status of enabling for LTBs 10-19"),
    py::method<&get_int<mtb::LT_LINK_EN2>>("get_lt_link_en02", "()", "Get the status of enabling for LTBs 20-29"),
    py::method<&get_int<mtb::LT_LINK_EN3>>("get_lt_link_en3", "()", "Get the status of enabling for LTBs 30-39"),
    py::method<&get_int<mtb::LT_LINK_EN4>>("get_lt_link_en4", "()", "Get the status of enabling for LTBs 40-49"),
    py::method<&set_link_enable<mtb::LT_LINK_EN0>>("set_lt_link_en0", "(value)", "Set on/off link enabling for LTBs 0-9"),
    py::method<&set_link_enable<mtb::LT_LINK_EN1>>("set_lt_link_en1", "(value)", "Set on/off link enabling for LTBs 10-19"),
    py::method<&set_link_enable<mtb::LT_LINK_EN2>>("set_lt_link_en2", "(value)", "Set on/off link enabling for LTBs 20-29"),
    py::method<&set_link_enable<mtb::LT_LINK_EN3>>("set_lt_link_en3", "(value)", "Set on/off link enabling for LTBs 30-39"),
    py::method<&set_link_enable<mtb::LT_LINK_EN4>>("set_lt_link_en4", "(value)", "Set on/off link enabling for LTBs 40-49"),
    py::method<&get_bool<mtb::LT_LINK_AUTOMASK>>("get_lt_link_automask", "()", "get LT LINK AUTOMASK toggle status"),
    py::method<&set_lt_link_automask>("set_lt_link_automask", "(toggle)", "set LT LINK AUTOMASK toggle status"),
    // ZELK prescale
    py::method<&get_zelk_trigger_prescale>("get_zelk_trigger_prescale", "()", ""),
    py::method<&set_zelk_trigger_prescale>("set_zelk_trigger_prescale", "(prescale)", ""),
    py::method<&set_const<mtb::TRACK_CENTRAL_IS_GLOBAL, 1>>("set_track_trigger_is_global", "()", ""),
    // readiness, counters, channel masks
    py::method<&get_ltb_links_ready>("get_ltb_links_ready", "()", ""),
    py::method<&get_ltb_event_cnts>("get_ltb_event_cnts", "()", ""),
    py::method<&get_rb_event_cnts>("get_rb_event_cnts", "()", "Readout the RB event counter registers"),
    py::method<&reset_rb_counters>("reset_rb_counters", "()", "Reset all the RB counters"),
    py::method<&set_const<mtb::LT_HIT_CNT_RESET, 1>>("reset_ltb_counters", "()", "Reset all the LTB counters"),
    py::method<&set_ltb_ch_mask>("set_ltb_ch_mask", "(lt_link, mask)", kSetLtbChMaskDoc),
    // thresholds and trigger configuration
    py::method<&set_trace_suppression>("set_trace_suppression", "(trace_sup)", ""),
    py::method<&get_int<mtb::TRACE_SUPPRESSION>>("get_trace_suppression", "()", ""),
    py::method<&set_int<mtb::TOTAL_TOF_THRESH>>("set_total_tof_thresh", "(value)", ""),
    py::method<&get_int<mtb::TOTAL_TOF_THRESH>>("get_total_tof_thresh", "()", ""),
    py::method<&set_int<mtb::INNER_TOF_THRESH>>("set_inner_tof_thresh", "(value)", ""),
    py::method<&get_int<mtb::INNER_TOF_THRESH>>("get_inner_tof_thresh", "()", ""),
    py::method<&set_int<mtb::OUTER_TOF_THRESH>>("set_outer_tof_thresh", "(value)", ""),
    py::method<&get_int<mtb::OUTER_TOF_THRESH>>("get_outer_tof_thresh", "()", ""),
    py::method<&set_int<mtb::CUBE_SIDE_THRESH>>("set_cube_side_thresh", "(value)", ""),
    py::method<&get_int<mtb::CUBE_SIDE_THRESH>>("get_cube_side_thresh", "()", ""),
    py::method<&set_int<mtb::CUBE_TOP_THRESH>>("set_cube_top_thresh", "(value)", ""),
    py::method<&get_int<mtb::CUBE_TOP_THRESH>>("get_cube_top_thresh", "()", ""),
    py::method<&set_int<mtb::CUBE_BOT_THRESH>>("set_cube_bot_thresh", "(value)", ""),
    py::method<&get_int<mtb::CUBE_BOT_THRESH>>("get_cube_bot_thresh", "()", ""),
    py::method<&set_int<mtb::CUBE_CORNER_THRESH>>("set_cube_corner_thresh", "(value)", ""),
    py::method<&get_int<mtb::CUBE_CORNER_THRESH>>("get_cube_corner_thresh", "()", ""),
    py::method<&set_int<mtb::UMB_THRESH>>("set_umbrella_thresh", "(value)", ""),
    py::method<&get_int<mtb::UMB_THRESH>>("get_umbrella_thresh", "()", ""),
    py::method<&set_int<mtb::UMB_CENTER_THRESH>>("set_umbrella_center_thresh", "(value)", ""),
    py::method<&get_int<mtb::UMB_CENTER_THRESH>>("get_umbrella_center_thresh", "()", ""),
    py::method<&set_int<mtb::CORTINA_THRESH>>("set_cortina_thresh", "(value)", ""),
    py::method<&get_int<mtb::CORTINA_THRESH>>("get_cortina_thresh", "()", ""),
    py::method<&set_int<mtb::CONFIGURABLE_TRIGGER_EN>>("set_configurable_trigger", "(value)", ""),
    py::method<&get_int<mtb::CONFIGURABLE_TRIGGER_EN>>("get_configurable_trigger", "()", ""),
    py::method<&set_int<mtb::ANY_TRIG_PRESCALE>>("set_any_trigger", "(prescale)", ""),
    py::method<&set_int<mtb::TRACK_TRIG_PRESCALE>>("set_track_trigger", "(prescale)", ""),
    py::method<&set_int<mtb::TRACK_CENTRAL_PRESCALE>>("set_central_track_trigger", "(prescale)", ""),
    py::method<&set_bool<mtb::TIU_USE_AUX_LINK>>("use_tiu_aux_link", "(use_it)", ""),
    // trigger combinations of the configurable trigger
    py::method<&routine<&control::unset_all_triggers>>("stop_all_triggers", "()", ""),
    py::method<&routine<&control::set_umbcube_trigger>>("set_umbcube_trigger", "()", ""),
    py::method<&routine<&control::set_umbcubez_trigger>>("set_umbcubez_trigger", "()", ""),
    py::method<&routine<&control::set_umbcorcube_trigger>>("set_umbcorcube_trigger", "()", ""),
    py::method<&routine<&control::set_corcubeside_trigger>>("set_corcubeside_trigger", "()", ""),
    py::method<&routine<&control::set_umb3cube_trigger>>("set_umb3cube_trigger", "()", ""),
    // TIU state and event queue
    py::getter<&get_bool<mtb::TIU_BUSY_IGNORE>>("tiu_busy_ignore", ""),
    py::setter<&set_bool<mtb::TIU_BUSY_IGNORE>>("tiu_busy_ignore", "", "bsy"),
    py::getter<&get_bool<mtb::TIU_BUSY_STUCK>>("tiu_busy_stuck", ""),
    py::getter<&get_bool<mtb::TIU_BAD>>("tiu_bad", ""),
    py::method<&get_int<mtb::EVENT_CNT>>("get_event_cnt", "()", ""),
    py::method<&get_int<mtb::EVQ_SIZE>>("get_event_queue_size", "()", ""),
    py::method<&get_int<mtb::EVQ_FULL>>("get_event_queue_full", "()", ""),
    py::method<&get_int<mtb::EVQ_NUM_EVENTS>>("get_nevents_in_queue", "()", ""),
    // read-out
    py::method<&get_event>("get_event", "(read_until_footer, verbose, debug)", ""));
