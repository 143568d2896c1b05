#pragma once
// The master trigger board (MTB) behind one IPbus connection: reading its
// events from the DAQ FIFO into TofEvents and its counter banks.  Register
// fields are in tof/master_trigger/registers.hpp, trigger set-up routines
// in tof/master_trigger/control.hpp.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "events/tof_event.hpp"
#include "io/ipbus.hpp"

namespace tk {

struct MasterTrigger {
  IPBus bus;

  static std::expected<MasterTrigger, IoError> connect(std::string_view target_address) {
    auto b = IPBus::connect(target_address);
    if (!b) return std::unexpected(b.error());
    return MasterTrigger{std::move(*b)};
  }
};

namespace mtb {

inline constexpr uint32_t EVENT_HEADER = 0xAAAAAAAA;
inline constexpr uint32_t EVENT_FOOTER = 0x55555555;
// Bounds of the word-by-word FIFO reads that look for a marker.
inline constexpr size_t MAX_MARKER_SEARCH_WORDS = 512;
// Bound of the debug read-out's polls of the event queue.
inline constexpr size_t MAX_QUEUE_POLLS = 100;

// The standard read-out: one event packet, sized from its own LTB mask.
// nullopt when the board has no complete event queued (or a repair failed).
std::expected<std::optional<TofEvent>, MasterTriggerError> read_mtb_event(IPBus& bus);
// Single-word FIFO reads up to the next marker: a header ends the reading
// and is not kept, a footer is kept and ends it.
std::expected<std::vector<uint32_t>, MasterTriggerError> read_daq_until_marker(IPBus& bus);
// The debug read-out: sized from the queue register, optionally reading on
// to the footer, printing every step when `verbose`.  Failures are texts.
std::expected<TofEvent, std::string> read_mtb_event_debug(IPBus& bus, bool read_until_footer, bool verbose);

// The counter banks: read every counter, print the table, return the map.
IPBusResult<std::map<uint8_t, uint8_t>> get_rb_event_cnts(IPBus& bus);
IPBusResult<std::map<uint8_t, uint32_t>> get_ltb_event_cnts(IPBus& bus);
// The text of a counter table (5 columns, bands of label and value rows).
template <class V>
std::string counter_table(std::string_view label, const std::map<uint8_t, V>& counts, size_t max_width);

}  // namespace mtb
}  // namespace tk
