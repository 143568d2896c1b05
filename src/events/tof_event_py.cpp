// Python face of TofEvent (submodule events): construction and byte forms,
// read-only properties, the analysis steps and the packed-event patchers.
#include <tuple>

#include "events/tof_event.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"
#include "python/unpack.hpp"

namespace py = tk::py;
using tk::TofEvent;

namespace {

using TriggerHitTuple = std::tuple<uint8_t, uint8_t, std::pair<uint8_t, uint8_t>, tk::LTBThreshold>;
using Point = std::tuple<float, float, float, float, float>;

// Decodes the payload from offset 0 and attaches the packet's paddle table. Only
// TofPacketType::TofEvent is accepted; any other type goes to py::value_error with both type
// names. A decoding failure is raised as a PySerialization error carrying the decoder's error.
TofEvent unpack(const tk::TofPacket& pack) {
  if (pack.packet_type != tk::TofPacketType::TofEvent)
    py::value_error("This is a packet of type " + std::string(display(pack.packet_type)) + ", but we need type " +
                    std::string(display(tk::TofPacketType::TofEvent)));
  size_t pos = 0;
  auto ev = TofEvent::from_bytestream(tk::ByteView(pack.payload), pos);
  if (!ev) py::raise_error(py::Err::PySerialization, ev.error());
  // pack.paddles is dereferenced without a check, so the packet must carry a paddle table before
  // unpack is called.
  ev->set_paddles(*pack.paddles);
  return std::move(*ev);
}

// Returns by value, so the Python side gets a TofEvent separate from self.
TofEvent copy(const TofEvent& e) { return e; }

// Backs both the "status" and the "event_status" properties, so the two always agree.
tk::EventStatus status(const TofEvent& e) { return e.status; }
// The stored trigger_sources value is transcoded into a list of TriggerType, which can hold more
// than one entry when several trigger conditions hold at once.
std::vector<tk::TriggerType> trigger_sources(const TofEvent& e) {
  return tk::transcode_trigger_sources(e.trigger_sources);
}
// Returns a copy of the hit vector, so changing the returned list leaves the event's hits
// untouched.
std::vector<tk::TofHit> hits(const TofEvent& e) { return e.hits; }
// Counts the stored hits, which is separate from the nhits_umb, nhits_cbe and nhits_cor fields
// exposed below.
size_t nhits(const TofEvent& e) { return e.hits.size(); }
// The umbrella, cube and cortina sums all come from get_edep_in, differing only in the
// DetectorRegion passed.
float edep_umbrella(const TofEvent& e) { return e.get_edep_in(tk::DetectorRegion::Umbrella); }
float edep_cube(const TofEvent& e) { return e.get_edep_in(tk::DetectorRegion::Cube); }
float edep_cortina(const TofEvent& e) { return e.get_edep_in(tk::DetectorRegion::Cortina); }
std::vector<tk::RBEvent> rb_events(const TofEvent& e) { return e.rb_events; }

// Flattens each trigger hit into a tuple of the form (dsi, j, (channel_a, channel_b), threshold),
// so Python sees plain tuples rather than a bound struct.
std::vector<TriggerHitTuple> trigger_hits(const TofEvent& e) {
  std::vector<TriggerHitTuple> out;
  for (const auto& th : e.get_trigger_hits()) out.emplace_back(th.dsi, th.j, std::pair{th.channel_a, th.channel_b}, th.threshold);
  return out;
}

// Gives None when the event yields no point cloud. Otherwise each point's first five components
// become one 5-tuple of floats, in the same order.
std::optional<std::vector<Point>> pointcloud(const TofEvent& e) {
  auto cloud = e.pointcloud();
  if (!cloud) return std::nullopt;
  std::vector<Point> out;
  out.reserve(cloud->size());
  for (const auto& p : *cloud) out.emplace_back(p[0], p[1], p[2], p[3], p[4]);
  return out;
}

// Returns the paddle ids as a bytes object. When the mapping lookup fails, it raises KeyError with
// the text built by missing_trigger_hit_text from the error.
py::PyBytes get_triggered_paddles(const TofEvent& e, tk::TriggerMapping mapping) {
  auto ids = e.get_triggered_paddles(mapping);
  if (!ids) py::raise(PyExc_KeyError, tk::missing_trigger_hit_text(ids.error()));
  return {std::move(*ids)};
}

// Unlike get_triggered_paddles, this has no error path; the result is always wrapped as bytes.
py::PyBytes get_missing_paddles_hg(const TofEvent& e, tk::TriggerMapping mapping) {
  return {e.get_missing_paddles_hg(mapping)};
}

// Edits an already packed TofPacket in place rather than a TofEvent. A failed result is reported
// through py::value_error with the error's display text appended.
void py_set_packed_status_version(tk::TofPacket& pack, tk::ProtocolVersion version) {
  auto r = tk::set_packed_status_version(pack, version);
  if (!r) py::value_error("Unable to set status version! " + display(r.error()));
}

// Also patches the packet in place; a failure goes to py::value_error with the error's display
// text.
void py_strip_packed_rbevents_for_pv3(tk::TofPacket& pack, tk::ProtocolVersion version) {
  auto r = tk::strip_packed_rbevents_for_pv3(pack, version);
  if (!r) py::value_error("Unable to strip packed rbevents" + display(r.error()));
}

}  // namespace

// All properties are read-only getters. The "get_edep*" entries are properties despite their
// names, and the two packed-event helpers are static methods taking a TofPacket.
TK_PY_CLASS(
    TofEvent, "TofEvent",
    "Main event class for the TOF.\n\n"
    "It is sent over telemetry and written to disk. Since version 0.11 this one\n"
    "class replaces the former event, event summary and trigger event classes\n"
    "and can carry RBEvents. The protocol version selects the form:\n"
    "  * Unknown : the former summary form, without the variables for the\n"
    "              flight computer and without RBEvents\n"
    "  * V1      : adds the summary variables for the flight computer\n"
    "              (e.g. the number of hits in the umbrella), which are\n"
    "              then written and, when reading, expected\n"
    "  * V2      : no summary variables, may carry RBEvents\n"
    "  * V3      : both; its RBEvents can be stripped later",
    py::constructor<TofEvent>(), py::record_interface<TofEvent, py::ReprStyle::PyWrapper>(),
    py::static_method<&unpack>("unpack", "(pack)", ""),
    py::method<&copy>("copy", "()", "Emit a copy of self"),
    py::getter<&TofEvent::event_id>("event_id", ""),
    py::getter<&TofEvent::run_id>("run_id", "The run id "),
    py::getter<&status>("status", ""),
    py::getter<&status>("event_status", ""),
    py::getter<&trigger_sources>("trigger_sources",
                                 "The active triggers in this event. This can be more than one, \nif multiple "
                                 "trigger conditions are satisfied."),
    py::getter<&TofEvent::lost_hits>("lost_hits",
                                     "The hits we were not able to read out because the DRS4 chip\non the RBs was busy"),
    py::getter<&TofEvent::timestamp32>("timestamp32", ""),
    py::getter<&TofEvent::timestamp16>("timestamp16", ""),
    py::getter<&TofEvent::timestamp48>("timestamp48", ""),
    py::getter<&hits>("hits", ""),
    py::getter<&nhits>("nhits", ""),
    py::getter<&TofEvent::nhits_umb>("nhits_umb", ""),
    py::getter<&TofEvent::nhits_cbe>("nhits_cbe", ""),
    py::getter<&TofEvent::nhits_cor>("nhits_cor", ""),
    py::getter<&TofEvent::get_edep>("get_edep", ""),
    py::getter<&edep_umbrella>("get_edep_umbrella", ""),
    py::getter<&edep_cube>("get_edep_cube", ""),
    py::getter<&edep_cortina>("get_edep_cortina", ""),
    py::getter<&rb_events>("rb_events", "The event might have RBEvents associated with it"),
    py::getter<&TofEvent::rb_link_ids>("rb_link_ids",
                                       "RB Link IDS (not RB ids) which fall into the \ntrigger window"),
    py::getter<&trigger_hits>("trigger_hits", "Hits which formed a trigger"),
    py::method<&TofEvent::normalize_hit_times>("normalize_hit_times", "()", ""),
    py::method<&TofEvent::lightspeed_cleaning>("lightspeed_cleaning", "(t_err)", ""),
    py::method<&TofEvent::remove_non_causal_hits>(
        "remove_non_causal_hits", "()",
        "Remove all hits from the event's hit series which \ndo NOT obey causality. that is where the timings\n"
        "measured at ends A and B can not be correlated\nby the assumed speed of light in the paddle"),
    py::method<&TofEvent::set_timing_offsets>("set_timing_offsets", "(timing_offsets)", ""),
    py::method<&TofEvent::move_hits>("move_hits", "()", ""),
    py::method<&get_triggered_paddles>("get_triggered_paddles", "(mapping)",
                                       "Get all the paddle ids which have been triggered"),
    py::method<&get_missing_paddles_hg>(
        "get_missing_paddles_hg", "(mapping)",
        "Compare the hg hits of the event with the triggered paddles and \nreturn the paddles which have at least a "
        "missing HG hit"),
    py::getter<&pointcloud>("pointcloud", ""),
    py::getter<&TofEvent::hitmap>("hitmap", ""),
    py::getter<&TofEvent::waveforms>("waveforms", ""),
    py::getter<&TofEvent::has_any_mangling>("has_any_mangling", ""),
    py::static_method<&py_set_packed_status_version>("set_packed_status_version", "(pack, version)", ""),
    py::static_method<&py_strip_packed_rbevents_for_pv3>("strip_packed_rbevents_for_pv3", "(pack, version)", ""));

// Both packet types are listed with TofEvent here, while the static unpack above accepts only
// TofPacketType::TofEvent.
TK_PY_UNPACK_ROW(tk::TofPacketType::TofEvent, TofEvent);
TK_PY_UNPACK_ROW(tk::TofPacketType::TofEventDeprecated, TofEvent);
