// Python faces of the event enumerations and the two small module functions
// of `events`.
#include "events/event_enums.hpp"
#include "python/bind.hpp"
#include "python/enum.hpp"

namespace py = tk::py;

namespace {
// Forwards to tk::strip_id; registered below as events.strip_id.
uint32_t strip_id_py(uint8_t layer, uint8_t row, uint8_t module, uint8_t channel) {
  return tk::strip_id(layer, row, module, channel);
}
// Forwards to tk::mt_event_get_timestamp_abs48, wrap handling included, for the Python function of
// the same name.
uint64_t timestamp_abs48_py(uint32_t mtb_timestamp, uint32_t gps_timestamp, uint32_t tiu_timestamp) {
  return tk::mt_event_get_timestamp_abs48(mtb_timestamp, gps_timestamp, tiu_timestamp);
}
// Forwards to tk::transcode_trigger_sources. It is exposed as a static method of TriggerType, not
// as a module function.
std::vector<tk::TriggerType> transcode_py(uint16_t trigger_sources) {
  return tk::transcode_trigger_sources(trigger_sources);
}
}  // namespace

// EventStatus alone passes py::Hash::Code to its enumeration; the other four enumerations use the
// default settings.
TK_PY_CLASS(tk::EventStatus, "EventStatus", "", py::enumeration<tk::EventStatus>(py::Hash::Code));
TK_PY_CLASS(tk::DataType, "DataType",
            "A generic data type\n\nDescribe the purpose of the data. This\nis the semantics behind it.",
            py::enumeration<tk::DataType>());
TK_PY_CLASS(tk::EventQuality, "EventQuality", "", py::enumeration<tk::EventQuality>());
TK_PY_CLASS(tk::TriggerType, "TriggerType", "", py::enumeration<tk::TriggerType>(),
            py::static_method<&transcode_py>("transcode_trigger_sources", "(trigger_sources)", ""));
TK_PY_CLASS(tk::LTBThreshold, "LTBThreshold", "LTB Thresholds as passed on by the MTB",
            py::enumeration<tk::LTBThreshold>());

// Registers strip_id and mt_event_get_timestamp_abs48 in the events module with their Python
// argument lists; transcoding lives on TriggerType instead.
TK_PY_FUNCTIONS(events,
                py::function<&strip_id_py>("strip_id", "(layer, row, module, channel)",
                                           "Calculate an unique identifier for \ntracker strips from the position in "
                                           "\nthe tracker stack\n\n# Arguments:\n  * layer   : tracker layer (0-9)\n"
                                           "  * row     : row in layer  (0-6)\n  * module  : module in row (0-6)\n"
                                           "  * channel : channel in module (0-32) \n"),
                py::function<&timestamp_abs48_py>("mt_event_get_timestamp_abs48",
                                                  "(mtb_timestamp, gps_timestamp, tiu_timestamp)",
                                                  "Get absolute timestamp as sent by the GPS and \nas seen by the MTB"));
