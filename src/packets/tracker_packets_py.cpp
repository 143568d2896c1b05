// Python faces of the tracker header, the tracker DAQ and GPS packets, and
// the functions make_systime (packets) and strip_lines (tracker).  Only
// TrackerHeader is listed in a module; the packet classes are reached
// through their type objects.
#include "packets/tracker_packets.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using tk::GPSPacket;
using tk::TrackerDAQHSKPacket;
using tk::TrackerDAQTempPacket;
using tk::TrackerEventIDEchoPacket;
using tk::TrackerHeader;
using tk::TrackerTempLeakPacket;

namespace {

// Shared docstring for every from_telemetrypacket static method below.
constexpr const char* kFromPacketDoc = "Unpack Self from a TelemetryPacket.";

// The packet argument is copied in.
template <class T>
tk::Result<T> from_telemetrypacket(tk::TelemetryPacket packet) {
  // Taking the packet by value means the decoder reads a copy owned by this call, not storage of
  // the Python object.
  return T::from_telemetrypacket(packet);
}

// Each packet class gets the same static method; a decode failure is reported through
// py::Err::Value rather than a class-specific error.
template <class T>
py::MemberDef from_packet_method() {
  return py::static_method<&from_telemetrypacket<T>, py::Err::Value>("from_telemetrypacket", "(packet)",
                                                                      kFromPacketDoc);
}

// Wrapper so the constexpr tk::make_systime can be bound; e.g. lower 5 with upper 1 gives
// 4294967301.
uint64_t make_systime(uint32_t lower, uint16_t upper) { return tk::make_systime(lower, upper); }

// Copies the fixed array of 8 pairs into a vector, the form returned to Python.
std::vector<std::pair<float, float>> strip_lines() {
  const auto lines = tk::strip_lines();
  return {lines.begin(), lines.end()};
}

}  // namespace

// Exposes every header field read-only, plus a class-name text form.
TK_PY_CLASS(TrackerHeader, "TrackerHeader", "A header ", py::constructor<TrackerHeader>(),
            py::getter<&TrackerHeader::sync>("sync", ""), py::getter<&TrackerHeader::crc>("crc", ""),
            py::getter<&TrackerHeader::sys_id>("sys_id", ""),
            py::getter<&TrackerHeader::packet_id>("packet_id", ""),
            py::getter<&TrackerHeader::length>("length", ""),
            py::getter<&TrackerHeader::daq_count>("daq_count", ""),
            py::getter<&TrackerHeader::sys_time>("sys_time", ""),
            py::getter<&TrackerHeader::version>("version", ""),
            py::text_form<TrackerHeader, py::ReprStyle::ClassName>());

// Only temp is exposed; the headers are not reachable from Python for this class.
TK_PY_CLASS(TrackerDAQHSKPacket, "TrackerDAQHSKPacket", "", py::constructor<TrackerDAQHSKPacket>(),
            py::getter<&TrackerDAQHSKPacket::temp>("temp", ""), from_packet_method<TrackerDAQHSKPacket>(),
            py::text_form<TrackerDAQHSKPacket, py::ReprStyle::ClassName>());

// rom_id and temp always have 256 entries, with zeros past the decoded count.
TK_PY_CLASS(TrackerDAQTempPacket, "TrackerDAQTempPacket", "", py::constructor<TrackerDAQTempPacket>(),
            py::getter<&TrackerDAQTempPacket::rom_id>("rom_id", ""),
            py::getter<&TrackerDAQTempPacket::temp>("temp", ""), from_packet_method<TrackerDAQTempPacket>(),
            py::text_form<TrackerDAQTempPacket, py::ReprStyle::ClassName>());

// temp_leak and seu are 6 by 6 grids; row_offset is 0 to 7.
TK_PY_CLASS(TrackerTempLeakPacket, "TrackerTempLeakPacket", "", py::constructor<TrackerTempLeakPacket>(),
            py::getter<&TrackerTempLeakPacket::temp_leak>("temp_leak", ""),
            py::getter<&TrackerTempLeakPacket::seu>("seu", ""),
            py::getter<&TrackerTempLeakPacket::row_offset>("row_offset", ""),
            from_packet_method<TrackerTempLeakPacket>(),
            py::text_form<TrackerTempLeakPacket, py::ReprStyle::ClassName>());

// Only temp is exposed, not echo_event_id or echo_word.
TK_PY_CLASS(TrackerEventIDEchoPacket, "TrackerEventIDEchoPacket", "", py::constructor<TrackerEventIDEchoPacket>(),
            py::getter<&TrackerEventIDEchoPacket::temp>("temp", ""),
            from_packet_method<TrackerEventIDEchoPacket>(),
            py::text_form<TrackerEventIDEchoPacket, py::ReprStyle::ClassName>());

// GPSPacket is the only packet class exposing its two headers; telemetry_header stays zero after
// from_telemetrypacket.
TK_PY_CLASS(GPSPacket, "GPSPacket", "", py::constructor<GPSPacket>(),
            py::getter<&GPSPacket::tracker_header>("tracker_header", ""),
            py::getter<&GPSPacket::telemetry_header>("telemetry_header", ""),
            py::getter<&GPSPacket::utc_time>("utc_time", ""), py::getter<&GPSPacket::gps_info>("gps_info", ""),
            from_packet_method<GPSPacket>(), py::text_form<GPSPacket, py::ReprStyle::ClassName>());

// make_systime goes into the packets function group.
TK_PY_FUNCTIONS(packets, py::function<&make_systime>("make_systime", "(lower, upper)",
                                                     "Recreate 48bit timestamp from u32 and u16"));

// strip_lines goes into the tracker function group and returns a list of 8 (length, position)
// pairs.
TK_PY_FUNCTIONS(tracker,
                py::function<&strip_lines>(
                    "strip_lines", "()",
                    "A helper to plot detector strip\n\nAssuming there ia a single SiLi-waver at 0,0, return "
                    "positions and \nline lengths to indicate the grooves which separate the strips with \nlines. "
                    "These can then be used by either matplotlib.pyplothlines or\nmatplotlib.pyplot.vlines "
                    "depending \non the orientation of the wafer"));
