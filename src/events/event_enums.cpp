/*
 * Implements the out-of-line helpers for the event enumerations: random picks, display texts
 * framed from each enum's traits, decoding of the master-trigger source word, and the text form of
 * a trigger hit.
 */
#include "events/event_enums.hpp"

#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
// Builds "<class_name: name>" from the enum's EnumTraits, for example "<TriggerType: Zelk633>".
template <TableEnum E>
std::string framed(E v) {
  std::string s = "<";
  s.append(EnumTraits<E>::class_name);
  s.append(": ");
  s.append(enum_name(v));
  s.push_back('>');
  return s;
}
}  // namespace

EventStatus event_status_from_random() { return random_enum<EventStatus>(); }
TriggerType trigger_type_from_random() { return random_enum<TriggerType>(); }
EventQuality event_quality_from_random() { return random_enum<EventQuality>(); }
DataType data_type_from_random() { return random_enum<DataType>(); }

std::string display(EventStatus v) { return framed(v); }
std::string display(TriggerType v) { return framed(v); }
std::string display(EventQuality v) { return framed(v); }
std::string display(LTBThreshold v) { return framed(v); }
std::string display(DataType v) { return framed(v); }

// Each bit is tested on its own, so several sources can come back at once. For example, 0x0140
// yields [Any, Track], and 0 yields an empty vector.
std::vector<TriggerType> transcode_trigger_sources(uint16_t w) {
  std::vector<TriggerType> out;
  if (w & 0x0020) out.push_back(TriggerType::Zelk);
  if (w & 0x0040) out.push_back(TriggerType::Any);
  if (w & 0x0080) out.push_back(TriggerType::Forced);
  if (w & 0x0100) out.push_back(TriggerType::Track);
  if (w & 0x0200) out.push_back(TriggerType::TrackCentral);
  return out;
}

// The byte fields are cast to int so they print as numbers rather than characters; the threshold
// prints as its bare name.
std::string display(const TriggerHit& h) {
  return tk::format("({}, {}, ({}, {}), {})", int(h.dsi), int(h.j), int(h.channel_a), int(h.channel_b),
                    debug(h.threshold));
}

}  // namespace tk
