#include "io/vexaro/frame.hpp"

#include "io/serialization.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

constexpr std::string_view kLogTarget = "tarvik_core::io::vexaro::frame";

// Bytes left in `s` from `pos` (0 when `pos` lies beyond it).
uint64_t remaining(ByteView s, uint64_t pos) { return pos < s.size() ? s.size() - pos : 0; }

void append_bytes_text(std::string& out, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i) out += ' ';
    append_text(out, unsigned(b[i]));
  }
}

}  // namespace

// ---------------------------------------------------------------- objects

namespace {

// An object of a storage, seen in place.
struct ObjectView {
  uint8_t version = 0;
  VXFrameObjectType ftype = VXFrameObjectType::Unknown;
  ByteView payload;
};

// The checks (and log lines) of VXFrameObject::from_bytestream, without
// copying the payload.
Result<ObjectView> view_object(ByteView storage, uint64_t offset) {
  if (storage.size() < 2) return unexpected(SerializationError::HeadInvalid);
  if (remaining(storage, offset) < 2) return unexpected(SerializationError::StreamTooShort);
  const uint8_t* p = storage.data() + offset;
  if (load_u16(p) != VXFrameObject::HEAD) {
    log::error(kLogTarget, "Packet does not start with VXHEAD signature");
    return unexpected(SerializationError::HeadInvalid);
  }
  if (remaining(storage, offset) < VXFrameObject::OVERHEAD) return unexpected(SerializationError::StreamTooShort);
  ObjectView o;
  o.version = p[2];
  o.ftype = vx_frame_object_type_from_u8(p[3]);
  const uint32_t len = load_u32(p + 4);
  // The payload and the tail must lie inside the storage.
  if (remaining(storage, offset) - VXFrameObject::OVERHEAD < len) return unexpected(SerializationError::StreamTooShort);
  if (load_u16(p + 8 + len) != VXFrameObject::TAIL) {
    log::error(kLogTarget, "Packet does not end with VXTAIL signature");
    return unexpected(SerializationError::TailInvalid);
  }
  o.payload = ByteView(p + 8, len);
  return o;
}

}  // namespace

Result<VXFrameObject> VXFrameObject::from_bytestream(ByteView storage, uint64_t offset) {
  auto v = view_object(storage, offset);
  if (!v) return unexpected(v.error());
  VXFrameObject o;
  o.version = v->version;
  o.ftype = v->ftype;
  o.payload.assign(v->payload.begin(), v->payload.end());
  return o;
}

void VXFrameObject::append_to(Bytes& out) const {
  out.reserve(out.size() + OVERHEAD + payload.size());
  put_u16(out, HEAD);
  put_u8(out, version);
  put_u8(out, to_u8(ftype));
  put_u32(out, static_cast<uint32_t>(payload.size()));
  put_bytes(out, payload);
  put_u16(out, TAIL);
}

Bytes VXFrameObject::to_bytestream() const {
  Bytes out;
  append_to(out);
  return out;
}

std::string display(const VXFrameObject& o) {
  const size_t n = o.payload.size();
  if (n < 4) return tk::format("<VXFrameObject: type {}, payload size {}>", enum_name(o.ftype), n);
  std::string s = "<VXFrameObject: type ";
  s += enum_name(o.ftype);
  s += ", payload [ ";
  append_bytes_text(s, o.payload.data());
  s += " .. ";
  append_bytes_text(s, o.payload.data() + n - 4);
  s += "] of size ";
  append_text(s, n);
  s += " >";
  return s;
}

// ---------------------------------------------------------------- frames

std::vector<std::string> get_all_telemetry_event_names() {
  return {kTelemetryEventNames.begin(), kTelemetryEventNames.end()};
}

Result<void> VXFrame::put_object(const VXFrameObject& object, const std::string& name) {
  if (name.size() > kMaxNameBytes || object.payload.size() > kMaxPayloadBytes ||
      (index.size() >= kMaxEntries && !index.contains(name)))
    return unexpected(SerializationError::StreamTooLong);
  index.insert_or_assign(name, VXIndexEntry{storage.size(), object.ftype});
  object.append_to(storage);
  return {};
}

Result<VXFrameObject> VXFrame::get_object(std::string_view name) const {
  auto it = index.find(std::string(name));
  if (it == index.end()) {
    log::error(kLogTarget, "There is no object with name {} in this frame!", name);
    return unexpected(SerializationError::ObjectNotFound);
  }
  return VXFrameObject::from_bytestream(ByteView(storage), it->second.offset);
}

namespace {

// The object an index entry points at, in place, if it is of type `want`
// (by its own head); ValueNotFound (silently) without an entry.
Result<ObjectView> typed_object(ByteView storage, const VXIndexEntry* entry, VXFrameObjectType want) {
  if (entry == nullptr) return unexpected(SerializationError::ValueNotFound);
  auto obj = view_object(storage, entry->offset);
  if (!obj) return obj;
  if (obj->ftype != want) {
    log::error(kLogTarget, "This bytestream is not for a {} packet!", obj->ftype);
    return unexpected(SerializationError::IncorrectPacketType);
  }
  return obj;
}

const VXIndexEntry* find_entry(const VXFrameIndex& index, const std::string& name) {
  auto it = index.find(name);
  return it == index.end() ? nullptr : &it->second;
}

Result<TofPacket> tofpacket_of(ByteView storage, const VXIndexEntry* entry) {
  auto obj = typed_object(storage, entry, VXFrameObjectType::TofPacket);
  if (!obj) return unexpected(obj.error());
  size_t pos = 0;
  return TofPacket::from_bytestream(obj->payload, pos);
}

Result<TelemetryPacket> telemetrypacket_of(ByteView storage, const VXIndexEntry* entry) {
  auto obj = typed_object(storage, entry, VXFrameObjectType::TelemetryPacket);
  if (!obj) return unexpected(obj.error());
  size_t pos = 0;
  return TelemetryPacket::from_bytestream(obj->payload, pos);
}

Result<VXTofPacketView> tofpacket_view_of(ByteView storage, const VXIndexEntry* entry) {
  auto obj = typed_object(storage, entry, VXFrameObjectType::TofPacket);
  if (!obj) return unexpected(obj.error());
  const ByteView b = obj->payload;
  // A whole envelope at the start of the object: head, type, size, payload
  // and tail inside it (bytes after the tail are not looked at).
  if (b.size() >= TofPacket::OVERHEAD && load_u16(b.data()) == TofPacket::HEAD) {
    const uint32_t size = load_u32(b.data() + 3);
    if (b.size() - TofPacket::OVERHEAD >= size && load_u16(b.data() + 7 + size) == TofPacket::TAIL)
      return VXTofPacketView{tof_packet_type_from_u8(b[2]), b.subspan(7, size)};
  }
  // Anything else is refused by the packet decoder, with its error and log
  // line.  Should the decoder ever take more than the checks above, its
  // packet is seen where it lies all the same.
  size_t pos = 0;
  auto p = TofPacket::from_bytestream(b, pos);
  if (!p) return unexpected(p.error());
  return VXTofPacketView{p->packet_type, b.subspan(7, p->payload.size())};
}

// Whether the n bytes at p are all ASCII (and so UTF-8), eight at a time:
// the names of an index usually are, and every frame's index is checked.
bool ascii(const uint8_t* p, size_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) seen |= load_u64(p + i);
  for (; i < n; ++i) seen |= p[i];
  return (seen & kHigh) == 0;
}

// Walks the index at `pos` entry by entry, calling on_entry(name, offset,
// type byte) for each; `pos` moves past the last entry.  With kCheck the
// names are checked to be UTF-8 (ValueNotFound otherwise); without, the
// index is one that passed the check before.  StreamTooShort when the
// entries run past the end of `s`.
template <bool kCheck, class F>
Result<void> walk_index(ByteView s, size_t& pos, F&& on_entry) {
  size_t p = pos;
  if (s.size() - std::min(p, s.size()) < 1) return unexpected(SerializationError::StreamTooShort);
  const unsigned count = s[p++];
  for (unsigned i = 0; i < count; ++i) {
    if (s.size() - p < 2) return unexpected(SerializationError::StreamTooShort);
    const size_t n = load_u16(s.data() + p);
    p += 2;
    if (s.size() - p < n) return unexpected(SerializationError::StreamTooShort);
    const char* name = reinterpret_cast<const char*>(s.data() + p);
    if constexpr (kCheck) {
      if (!ascii(s.data() + p, n) && !valid_utf8(s.data() + p, n))
        return unexpected(SerializationError::ValueNotFound);
    }
    p += n;
    if (s.size() - p < 9) return unexpected(SerializationError::StreamTooShort);
    const uint64_t offset = load_u64(s.data() + p);
    const uint8_t type = s[p + 8];
    p += 9;
    on_entry(std::string_view(name, n), offset, type);
  }
  pos = p;
  return {};
}

}  // namespace

Result<TofPacket> VXFrame::extract_tofpacket(std::string_view name) const {
  return tofpacket_of(ByteView(storage), find_entry(index, std::string(name)));
}

Result<TelemetryPacket> VXFrame::extract_telemetrypacket(std::string_view name) const {
  return telemetrypacket_of(ByteView(storage), find_entry(index, std::string(name)));
}

Result<VXTofPacketView> VXFrame::view_tofpacket(const std::string& name) const {
  return tofpacket_view_of(ByteView(storage), find_entry(index, name));
}

Result<TofEvent> VXFrame::get_tofevent(std::string_view name) const {
  auto packet = extract_tofpacket(name);
  if (!packet) return unexpected(packet.error());
  auto event = TofEvent::unpack_tofpacket(*packet);
  if (!event) return event;
  event->set_paddles(*paddles);
  return event;
}

Result<TelemetryEvent> VXFrame::get_telemetryevent(std::string_view name) const {
  auto packet = extract_telemetrypacket(name);
  if (!packet) return unexpected(packet.error());
  auto event = packet->unpack_as<TelemetryEvent>();
  if (!event) return event;
  event->tof.set_paddles(*paddles);
  for (auto& hit : event->tracker) hit.set_coordinates(*tracker_strips);
  if (do_trk_calib) {
    event->apply_strip_mask(*trk_masks);
    event->calibrate_tracker_hits(do_cmn_noise, *trk_pedestals, *trk_transfer_fns, *trk_cmn_noise);
  }
  return event;
}

std::vector<std::string> VXFrame::telemetry_event_names() const {
  std::vector<std::string> out;
  for (std::string_view n : kTelemetryEventNames)
    if (has(n)) out.emplace_back(n);
  return out;
}

Result<VXFrame> VXFrame::without(std::string_view name) const {
  if (!has(name)) return unexpected(SerializationError::ObjectNotFound);
  VXFrame out;
  for (const auto& [other, entry] : index) {
    if (other == name) continue;
    auto obj = get_object(other);
    if (!obj) return unexpected(obj.error());
    // Fewer entries than this frame and payloads that fit: cannot be refused.
    (void)out.put_object(*obj, other);
  }
  out.paddles = paddles;
  out.tracker_strips = tracker_strips;
  return out;
}

Bytes VXFrame::to_bytestream() const {
  Bytes idx;
  put_u8(idx, static_cast<uint8_t>(index.size()));
  for (const auto& [name, entry] : index) {
    put_u16(idx, static_cast<uint16_t>(name.size()));
    put_bytes(idx, ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    put_u64(idx, entry.offset);
    put_u8(idx, to_u8(entry.ftype));
  }
  Bytes out;
  out.reserve(12 + idx.size() + storage.size());
  put_u16(out, HEAD);
  put_u64(out, idx.size() + storage.size());
  put_bytes(out, idx);
  put_bytes(out, storage);
  put_u16(out, TAIL);
  return out;
}

Result<VXFrameIndex> VXFrame::parse_index(ByteView stream, size_t& pos) {
  VXFrameIndex index;
  auto r = walk_index<true>(stream, pos, [&](std::string_view name, uint64_t offset, uint8_t type) {
    index.insert_or_assign(std::string(name), VXIndexEntry{offset, vx_frame_object_type_from_u8(type)});
  });
  if (!r) return unexpected(r.error());
  return index;
}

Result<void> VXFrame::check_index(ByteView stream, size_t& pos) {
  return walk_index<true>(stream, pos, [](std::string_view, uint64_t, uint8_t) {});
}

// ---------------------------------------------------------------- frame views

std::optional<VXIndexEntry> VXFrameView::find(std::string_view name) const {
  std::optional<VXIndexEntry> found;
  size_t pos = 0;
  // The index passed check_index when the view was made.
  (void)walk_index<false>(block, pos, [&](std::string_view n, uint64_t offset, uint8_t type) {
    if (n == name) found = VXIndexEntry{offset, vx_frame_object_type_from_u8(type)};
  });
  return found;
}

Result<TofPacket> VXFrameView::extract_tofpacket(std::string_view name) const {
  auto e = find(name);
  return tofpacket_of(storage(), e ? &*e : nullptr);
}

Result<TelemetryPacket> VXFrameView::extract_telemetrypacket(std::string_view name) const {
  auto e = find(name);
  return telemetrypacket_of(storage(), e ? &*e : nullptr);
}

Result<VXTofPacketView> VXFrameView::view_tofpacket(std::string_view name) const {
  auto e = find(name);
  return tofpacket_view_of(storage(), e ? &*e : nullptr);
}

std::string display(const VXFrame& f) {
  std::string s = "<VXFrame : ";
  for (const auto& [name, entry] : f.index) s += tk::format("\n -- {}@{}:{} --", name, entry.offset, entry.ftype);
  s += "\n>";
  return s;
}

std::string default_object_name(const TofPacket& p) {
  return std::string(EnumTraits<TofPacketType>::class_name) + "." + std::string(enum_name(p.packet_type));
}

std::string default_object_name(const TelemetryPacket& p) {
  return std::string(EnumTraits<TelemetryPacketType>::class_name) + "." +
         std::string(enum_name(p.header.packet_type));
}

}  // namespace tk
