// Python faces of VXFrameObjectType, VXFrameObject and VXFrame (module `io`).
#include <algorithm>

#include "io/data_reader.hpp"
#include "io/vexaro/frame.hpp"
#include "python/bind.hpp"
#include "python/enum.hpp"

namespace py = tk::py;

namespace {

// Python repr texts: the type name and the type's display text, inside angle brackets.
std::string object_text(const tk::VXFrameObject& o) { return "<VXFrameObject: " + display(o) + ">"; }
std::string frame_text(const tk::VXFrame& f) { return "<VXFrame: " + display(f) + ">"; }

// Raising KeyError makes a missing name behave like a missing key of a Python dict, and
// [[noreturn]] lets callers such as found() go on as if the name had been found.
[[noreturn]] void no_such_object(const std::string& name) {
  py::raise(PyExc_KeyError, "Frame does not contain " + name);
}

// Callers run this check first so that an absent name is reported as a KeyError, and only other
// failures of the frame's own calls become ValueErrors.
void require(const tk::VXFrame& f, const std::string& name) {
  if (!f.has(name)) no_such_object(name);
}

// Name → (offset, type), from a copy of the index.
std::unordered_map<std::string, std::pair<uint64_t, tk::VXFrameObjectType>> frame_index(const tk::VXFrame& f) {
  std::unordered_map<std::string, std::pair<uint64_t, tk::VXFrameObjectType>> out;
  // Only the offset and the type of each entry are taken, so Python receives a fresh dict of plain
  // tuples, and changing that dict leaves the frame's index untouched.
  for (const auto& [name, e] : f.index) out.emplace(name, std::pair{e.offset, e.ftype});
  return out;
}

bool frame_do_trk_calib(const tk::VXFrame& f) { return f.do_trk_calib; }
bool frame_has(const tk::VXFrame& f, std::string name) { return f.has(name); }

// Only the frame returned by without() has the object removed; Python callers must rebind to it,
// for example frame = frame.delete("x").
tk::VXFrame frame_delete(const tk::VXFrame& f, std::string name) {
  require(f, name);
  auto g = f.without(name);
  if (!g) py::raise_error(py::Err::Value, g.error());
  return std::move(*g);
}

// A copy of the packet's bytes stored under `name` (or the packet type's
// name); never replaces an object.
template <class Packet>
void put_packet(tk::VXFrame& f, const Packet& packet, std::optional<std::string> name, tk::VXFrameObjectType type,
                std::string_view kind) {
  // The name is checked before the packet is serialized, so a name that is already taken is
  // refused without building the payload; errors from put_object come back as ValueError.
  const std::string n = name ? std::move(*name) : tk::default_object_name(packet);
  if (f.has(n)) py::value_error("Frame already contains a " + std::string(kind) + " named " + n);
  tk::VXFrameObject o;
  o.ftype = type;
  o.payload = packet.to_bytestream();
  if (auto r = f.put_object(o, n); !r) py::raise_error(py::Err::Value, r.error());
}

// The packet arrives by value from Python, and put_packet stores its bytestream, so later changes
// to the Python object do not reach the frame.
void put_tofpacket(tk::VXFrame& f, tk::TofPacket packet, std::optional<std::string> name) {
  put_packet(f, packet, std::move(name), tk::VXFrameObjectType::TofPacket, "TofPacket");
}
void put_telemetrypacket(tk::VXFrame& f, tk::TelemetryPacket packet, std::optional<std::string> name) {
  put_packet(f, packet, std::move(name), tk::VXFrameObjectType::TelemetryPacket, "TelemetryPacket");
}

template <class T>
T found(const tk::VXFrame& f, const std::string& name, tk::Result<T> r) {
  // The frame is only asked for the name after an extraction has failed, so successful lookups
  // cost nothing extra. An absent name gives a KeyError, and a present but undecodable object
  // gives a ValueError carrying the extraction's error.
  if (!r) {
    if (!f.has(name)) no_such_object(name);
    py::raise_error(py::Err::Value, r.error());
  }
  return std::move(*r);
}

// These three getters differ only in the extraction call they pass on; found() gives all of them
// the same KeyError or ValueError split.
tk::TofPacket get_tofpacket(tk::VXFrame& f, std::string name) { return found(f, name, f.extract_tofpacket(name)); }
tk::TelemetryPacket get_telemetrypacket(tk::VXFrame& f, std::string name) {
  return found(f, name, f.extract_telemetrypacket(name));
}
tk::TofEvent get_tofevent(tk::VXFrame& f, std::string name) { return found(f, name, f.get_tofevent(name)); }

// The merged event under `name`; without a name the one merged event the
// frame holds, leaving out the names in `always_exclude`.
tk::TelemetryEvent get_telemetryevent(tk::VXFrame& f, std::optional<std::string> name,
                                      std::optional<std::vector<std::string>> always_exclude) {
  // This runs only without a name. For example, names ["A", "B"] with always_exclude ["B"] leave
  // ["A"], and "A" is then read.
  if (!name) {
    std::vector<std::string> candidates = f.telemetry_event_names();
    if (always_exclude)
      std::erase_if(candidates, [&](const std::string& c) {
        return std::find(always_exclude->begin(), always_exclude->end(), c) != always_exclude->end();
      });
    // Both zero and several remaining candidates are refused, and the message lists the quoted
    // names that are left, for example ["A", "B"], or [] when nothing is left.
    if (candidates.size() != 1) {
      std::string list = "[";
      for (size_t i = 0; i < candidates.size(); ++i) {
        if (i) list += ", ";
        list += tk::quoted_text(candidates[i]);
      }
      list += "]";
      py::value_error("Frame contains multiple or no TelemetryEvents " + list + ". Please specify a name!");
    }
    // This line is reached with exactly one candidate left, and its name replaces the missing
    // argument.
    name = std::move(candidates[0]);
  }
  // A name that was passed explicitly but is absent ends in found()'s KeyError.
  return found(f, *name, f.get_telemetryevent(*name));
}

}  // namespace

// The object types are exposed as a Python enumeration, so frame.index reports types as members of
// VXFrameObjectType.
TK_PY_CLASS(tk::VXFrameObjectType, "VXFrameObjectType", 
            "The Vexaro object type determines the \nkind of object we are able to put in \na frame and ultimate (de)serialize",
            py::enumeration<tk::VXFrameObjectType>());

TK_PY_CLASS(tk::VXFrameObject, "VXFrameObject",
            "A Vexaro object, that can be stored\nwithin a frame.\n\n_For the connaiseur_: This is basically a \nTofPacket on steroids_\n\n",
            py::constructor<tk::VXFrameObject>(), py::repr<&object_text>());

// Every method that reads or writes objects goes through the helpers above, so missing names raise
// KeyError, while refused names and broken objects raise ValueError.
TK_PY_CLASS(tk::VXFrame, "VXFrame",
            "The central data container of the \nvexaro suite. \n\nA VXFrame can hold multiple VXFrameObjects\nand is basically a little sclerite of \nthe entire skeleton.",
            py::constructor<tk::VXFrame>(),
            py::getter<&frame_index>("index", "Name -> (offset in the storage, VXFrameObjectType) of every object."),
            py::getter<&frame_do_trk_calib>("do_trk_calib",
                                            "True when merged events taken out of this frame get their tracker "
                                            "hits masked and calibrated."),
            py::getter<&tk::VXFrame::telemetry_event_names>(
                "telemetry_event_names", "The names of the merged telemetry events this frame holds."),
            py::method<&frame_has>("has", "(name)", "True when the frame holds an object of this name."),
            py::method<&frame_delete>("delete", "(name)",
                                      "A new frame without the object of this name; this frame is unchanged."),
            py::method<&put_tofpacket>("put_tofpacket", "(packet, name=None)",
                                       "Store a copy of the packet under `name`, by default its packet type's "
                                       "name (e.g. 'TofPacketType.TofEvent'). An existing name is refused."),
            py::method<&put_telemetrypacket>("put_telemetrypacket", "(packet, name=None)",
                                             "Store a copy of the packet under `name`, by default its packet "
                                             "type's name (e.g. 'TelemetryPacketType.BoringEvent'). An existing "
                                             "name is refused."),
            py::method<&get_tofpacket>("get_tofpacket", "(name)", "The TofPacket stored under `name`."),
            py::method<&get_telemetrypacket>("get_telemetrypacket", "(name)",
                                             "The TelemetryPacket stored under `name`."),
            py::method<&get_tofevent>("get_tofevent", "(name)",
                                      "The TofEvent stored under `name`, its hits with paddle geometry."),
            py::method<&get_telemetryevent>(
                "get_telemetryevent", "(name=None, always_exclude=None)",
                "The merged TelemetryEvent stored under `name`, with paddle and strip geometry (and tracker-hit\n"
                "calibration when the reader loaded calibration sets). Without a name, the frame must hold\n"
                "exactly one merged event whose name is not in `always_exclude` (a list of names)."),
            py::repr<&frame_text>());

// This is registered as a plain function of module io, so it can be called without a frame or a
// reader.
TK_PY_FUNCTIONS(io, py::function<&tk::get_all_telemetry_event_names>(
                        "get_all_telemetry_event_names", "()",
                        "The names under which merged telemetry events are stored in frames."));
