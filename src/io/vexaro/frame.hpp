#pragma once
// Frames: named collections of serialised TofPackets and TelemetryPackets,
// the unit of frame files.  Little-endian throughout:
//
//   frame   AA AA | size u64 | index | storage | 55 55
//           (size counts index and storage together)
//   index   count u8, then per entry: name (u16 byte count + UTF-8),
//           offset u64 (of the object's head in the storage), type u8
//   object  AA AA | version u8 | type u8 | payload length u32 | payload | 55 55
//
// Objects stay serialised inside a frame and are decoded only when asked
// for by name.  A frame also carries the read-only database maps the frame
// reader attached, so that events taken out of it get paddle and strip
// geometry and tracker-hit calibrations.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database.hpp"
#include "errors.hpp"
#include "events/telemetry_event.hpp"
#include "events/tof_event.hpp"
#include "io/parsers.hpp"
#include "packets/telemetry_packet.hpp"
#include "packets/tof_packet.hpp"
#include "util/enum_table.hpp"

namespace tk {

enum class VXFrameObjectType : uint8_t {
  Unknown = 0,
  TofPacket = 10,
  TelemetryPacket = 20,
};

template <>
struct EnumTraits<VXFrameObjectType> {
  using T = VXFrameObjectType;
  static constexpr std::string_view class_name = "VXFrameObjectType";
  static constexpr T fallback = T::Unknown;
  static constexpr std::array<EnumEntry<T>, 3> entries{{
      {"Unknown", T::Unknown},
      {"TofPacket", T::TofPacket},
      {"TelemetryPacket", T::TelemetryPacket},
  }};
};

// Every undefined byte becomes Unknown.
constexpr VXFrameObjectType vx_frame_object_type_from_u8(uint8_t b) { return enum_from_u8<VXFrameObjectType>(b); }

// "<VXFrameObjectType: TofPacket>", the text of log lines and frame texts.
inline std::string display(VXFrameObjectType t) {
  return "<VXFrameObjectType: " + std::string(enum_name(t)) + ">";
}

// One stored object, decoded.
struct VXFrameObject {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  // Head, version, type, payload length and tail around the payload.
  static constexpr size_t OVERHEAD = 10;

  uint8_t version = 0;  // carried along, never interpreted
  VXFrameObjectType ftype = VXFrameObjectType::Unknown;
  Bytes payload;

  // The object whose head sits at `offset` of `storage`.  HeadInvalid for a
  // storage of fewer than 2 bytes (silently) or a wrong head; TailInvalid
  // for a wrong tail; StreamTooShort when the object's fields or payload
  // would run past the end of the storage (also an offset outside it).
  static Result<VXFrameObject> from_bytestream(ByteView storage, uint64_t offset);

  // 10 + payload bytes.  The payload's length must fit 32 bits (checked by
  // VXFrame::put_object, the only writer of objects).
  Bytes to_bytestream() const;
  // Appends the byte form to `out`.
  void append_to(Bytes& out) const;

  bool operator==(const VXFrameObject&) const = default;
};

// "<VXFrameObject: type TofPacket, payload [ 170 170 23 1 .. 2 3 85 85] of
// size 8 >", or "<VXFrameObject: type Unknown, payload size 0>" below four
// payload bytes.
std::string display(const VXFrameObject& o);

// A TOF packet stored in a frame, seen in place: its type and a view of its
// payload inside the frame's storage (valid while the frame lives and its
// storage is unchanged).
struct VXTofPacketView {
  TofPacketType packet_type = TofPacketType::Unknown;
  ByteView payload;
};

// Where an object of a frame starts and what its index says it is.
struct VXIndexEntry {
  uint64_t offset = 0;
  VXFrameObjectType ftype = VXFrameObjectType::Unknown;
  bool operator==(const VXIndexEntry&) const = default;
};

// Name → entry.  A hash map: the order of its entries is unspecified and
// nothing depends on it.
using VXFrameIndex = std::unordered_map<std::string, VXIndexEntry>;

using SharedMaskMap = std::shared_ptr<const TrackerStripMask::Map>;
using SharedPedestalMap = std::shared_ptr<const TrackerStripPedestal::Map>;
using SharedTransferFnMap = std::shared_ptr<const TrackerStripTransferFunction::Map>;
using SharedCmnNoiseMap = std::shared_ptr<const TrackerStripCmnNoise::Map>;

template <class M>
std::shared_ptr<const M> empty_shared_map() {
  return std::make_shared<const M>();
}

// The names under which merged telemetry events are stored in frames, in
// this order.
inline constexpr std::array<std::string_view, 4> kTelemetryEventNames{
    "TelemetryPacketType.NoZelkTriggerEvent",
    "TelemetryPacketType.BoringEvent",
    "TelemetryPacketType.InterestingEvent",
    "TelemetryPacketType.NoTofDataEvent",
};
std::vector<std::string> get_all_telemetry_event_names();

struct VXFrame {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  // What the byte form can describe.
  static constexpr size_t kMaxEntries = 255;
  static constexpr size_t kMaxNameBytes = 65535;
  static constexpr uint64_t kMaxPayloadBytes = 0xFFFFFFFFu;

  Bytes storage;
  VXFrameIndex index;
  // Shared read-only database maps: copies of a frame and the frames of one
  // reader share them; nothing changes them through a frame.
  SharedPaddleMap paddles = empty_paddle_map();
  SharedStripMap tracker_strips = empty_strip_map();
  SharedMaskMap trk_masks = empty_shared_map<TrackerStripMask::Map>();
  SharedPedestalMap trk_pedestals = empty_shared_map<TrackerStripPedestal::Map>();
  SharedTransferFnMap trk_transfer_fns = empty_shared_map<TrackerStripTransferFunction::Map>();
  SharedCmnNoiseMap trk_cmn_noise = empty_shared_map<TrackerStripCmnNoise::Map>();
  // Merged events taken out of the frame get the strip mask and tracker-hit
  // calibration (and then also the common-mode noise subtraction).
  bool do_trk_calib = false;
  bool do_cmn_noise = false;

  bool has(std::string_view name) const { return index.contains(std::string(name)); }

  // Appends the object to the storage and points `name` at it; an entry of
  // the same name is replaced (its bytes stay, unreferenced).  Refuses with
  // StreamTooLong, leaving the frame unchanged, what the byte form cannot
  // describe: a 256th name, a name over 65535 bytes, a payload over 4 GiB.
  Result<void> put_object(const VXFrameObject& object, const std::string& name);

  // The object stored under `name`; ObjectNotFound (logged) when the index
  // has no such name, otherwise the object decoder's result.
  Result<VXFrameObject> get_object(std::string_view name) const;

  // The packet stored under `name`: ValueNotFound (silently) for a missing
  // name, the object's decoding error, IncorrectPacketType (logged) for an
  // object of the other kind, or the packet decoder's error.  The packet
  // carries new empty maps, not the frame's.
  Result<TofPacket> extract_tofpacket(std::string_view name) const;
  Result<TelemetryPacket> extract_telemetrypacket(std::string_view name) const;

  // The TOF packet under `name` without copying it: the results and log
  // lines of extract_tofpacket, with the payload left in the storage.
  Result<VXTofPacketView> view_tofpacket(const std::string& name) const;

  // The packet under `name` decoded as a TofEvent whose hits got their
  // paddle data from the frame's paddle map.
  Result<TofEvent> get_tofevent(std::string_view name) const;

  // The telemetry packet under `name` decoded as a merged event: its TOF
  // hits get paddle data, its tracker hits strip positions from the frame's
  // maps; with do_trk_calib the strip mask is applied and the tracker hits
  // are calibrated (with the common-mode noise when do_cmn_noise is set).
  Result<TelemetryEvent> get_telemetryevent(std::string_view name) const;

  // Those of the merged-event names that the index holds, in registry order.
  std::vector<std::string> telemetry_event_names() const;

  // A new frame holding every object but the one under `name`, in index
  // order at new offsets, sharing this frame's paddle and strip maps (the
  // calibration maps new and empty, both flags false).  ObjectNotFound for
  // a missing name; a stored object that does not decode ends it with its
  // error.
  Result<VXFrame> without(std::string_view name) const;

  // The frame's bytes, 12 + size.
  Bytes to_bytestream() const;
  // An index decoded at `pos`; `pos` moves past its last entry.  A name
  // given twice keeps the later entry.  StreamTooShort when the entries run
  // past the end of `stream`, ValueNotFound for a name that is not UTF-8.
  static Result<VXFrameIndex> parse_index(ByteView stream, size_t& pos);
  // The checks of parse_index without building the index: `pos` moves past
  // the last entry, the errors are those of parse_index.
  static Result<void> check_index(ByteView stream, size_t& pos);
};

// A frame's block (its index, then its storage) seen where it lies, as the
// frame reader hands it to loaders that take an object or two out by name:
// no index is built and nothing is copied.  The index passed
// VXFrame::check_index.  Valid while the block's bytes are (for a reader's
// view: until its next step).  Lookups give what the same calls of a
// VXFrame made from the block give, log lines included.
struct VXFrameView {
  ByteView block;
  size_t storage_at = 0;  // where the storage starts in the block

  ByteView storage() const { return block.subspan(storage_at); }
  // The entry under `name` (of a name given twice, the later entry).
  std::optional<VXIndexEntry> find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name).has_value(); }
  Result<TofPacket> extract_tofpacket(std::string_view name) const;
  Result<TelemetryPacket> extract_telemetrypacket(std::string_view name) const;
  Result<VXTofPacketView> view_tofpacket(std::string_view name) const;
};

// "<VXFrame : \n -- name@offset:<VXFrameObjectType: T> --...\n>"
std::string display(const VXFrame& f);

// "TofPacketType.TofEvent", the name a packet is stored under by default.
std::string default_object_name(const TofPacket& p);
// "TelemetryPacketType.BoringEvent", from the packet header's type.
std::string default_object_name(const TelemetryPacket& p);

}  // namespace tk
