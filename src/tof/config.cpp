/*
 * Encodes, decodes, randomizes and renders the two mask-driven configuration records. Each record
 * holds a 32-bit mask that says which optional fields hold a value. to_bytestream writes every
 * slot at a fixed offset and fills unset ones with a default. decode_fields reads every slot back
 * but keeps a value only where its bit is set, so a record whose optionals agree with its mask
 * comes back unchanged. from_random keeps the same agreement between mask and optionals.
 */
#include "tof/config.hpp"

#include "io/serialization.hpp"
#include "util/float_text.hpp"
#include "util/format.hpp"
#include "util/random.hpp"

namespace tk {

// ---- TofRunConfig ------------------------------------------------------

Result<TofRunConfig> TofRunConfig::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<TofRunConfig>(stream, pos);
}

// Both words are parsed before the mask is tested, so the runtime slot is consumed even when bit 0
// is clear. Example: mask 0x2 with runtime word 600 gives no runtime and active_fields 0x2.
Result<TofRunConfig> TofRunConfig::decode_fields(ByteView stream, size_t& pos) {
  TofRunConfig c;
  auto mask = parse_u32(stream, pos);
  auto runtime = parse_u32(stream, pos);
  // Either read failing yields StreamTooShort, and no partial record is returned.
  if (!mask || !runtime) return unexpected(SerializationError::StreamTooShort);
  c.active_fields = *mask;
  // Only bit 0 carries a field; the other mask bits are stored as read.
  if (c.active_fields & 1u) c.runtime = *runtime;
  return c;
}

// An unset runtime is written as 0, and a decoder turns that slot into a value only if bit 0 is
// set.
Bytes TofRunConfig::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u32(out, active_fields);
  put_u32(out, runtime.value_or(0));
  put_u16(out, TAIL);
  return out;
}

// The whole mask is random, including bits without fields, while runtime is drawn only when bit 0
// is set.
TofRunConfig TofRunConfig::from_random() {
  TofRunConfig c;
  c.active_fields = random_uint<uint32_t>();
  if (c.active_fields & 1u) c.runtime = random_uint<uint32_t>();
  return c;
}

std::string display(const TofRunConfig& c) {
  // The runtime line depends on the optional being present, not on the mask.
  std::string s = "<TofRunConfig: (active fields " + hex_text(c.active_fields) + ")";
  if (c.runtime) s += tk::format("\n  Run time        : {} [s]", *c.runtime);
  return s + ">";
}

// ---- TriggerConfig -----------------------------------------------------

namespace {

template <class T>
std::optional<T> when(uint32_t mask, uint32_t bit, T v) {
  return (mask & bit) ? std::optional<T>(v) : std::nullopt;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

Result<TriggerConfig> TriggerConfig::from_bytestream(ByteView stream, size_t& pos) {
  return decode_fixed<TriggerConfig>(stream, pos);
}

Result<TriggerConfig> TriggerConfig::decode_fields(ByteView stream, size_t& pos) {
  // decode_fixed has checked that all 24 bytes after the head are there.
  TriggerConfig c;
  const uint32_t m = *parse_u32(stream, pos);
  c.active_fields = m;
  // Each argument is parsed before when() runs, so every slot is consumed in wire order whether or
  // not its bit is set. Skipping the read for an unset field would shift every later field.
  c.zelk_trigger_use_beta = when(m, ZELK_TRIGGER_USE_BETA, *parse_bool(stream, pos));
  c.prescale = when(m, PRESCALE, *parse_f32(stream, pos));
  c.trigger_type = when(m, TRIGGER_TYPE, trigger_type_from_u8(*parse_u8(stream, pos)));
  c.use_combo_trigger = when(m, USE_COMBO_TRIGGER, *parse_bool(stream, pos));
  c.combo_trigger_type = when(m, COMBO_TRIGGER_TYPE, trigger_type_from_u8(*parse_u8(stream, pos)));
  c.combo_trigger_prescale = when(m, COMBO_TRIGGER_PRESCALE, *parse_f32(stream, pos));
  c.trace_suppression = when(m, TRACE_SUPPRESSION, *parse_bool(stream, pos));
  c.mtb_moni_interval = when(m, MTB_MONI_INTERVAL, *parse_u16(stream, pos));
  c.tiu_ignore_busy = when(m, TIU_IGNORE_BUSY, *parse_bool(stream, pos));
  c.hb_send_interval = when(m, HB_SEND_INTERVAL, *parse_u16(stream, pos));
  return c;
}

// Slots go out in the order decode_fields reads them: unset booleans as false, floats as 0,
// trigger types as Unknown and intervals as UNSET_INTERVAL.
Bytes TriggerConfig::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, HEAD);
  put_u32(out, active_fields);
  put_bool(out, zelk_trigger_use_beta.value_or(false));
  put_f32(out, prescale.value_or(0.0f));
  put_u8(out, to_u8(trigger_type.value_or(TriggerType::Unknown)));
  put_bool(out, use_combo_trigger.value_or(false));
  put_u8(out, to_u8(combo_trigger_type.value_or(TriggerType::Unknown)));
  put_f32(out, combo_trigger_prescale.value_or(0.0f));
  put_bool(out, trace_suppression.value_or(false));
  put_u16(out, mtb_moni_interval.value_or(UNSET_INTERVAL));
  put_bool(out, tiu_ignore_busy.value_or(false));
  put_u16(out, hb_send_interval.value_or(UNSET_INTERVAL));
  put_u16(out, TAIL);
  return out;
}

TriggerConfig TriggerConfig::from_random() {
  TriggerConfig c;
  const uint32_t m = random_uint<uint32_t>();
  c.active_fields = m;
  auto flag = [] { return (random_uint<uint32_t>() >> 31) != 0; };
  // Keeps the top 24 bits and scales them by 2^-24, giving a float in [0, 1) that is exactly
  // representable. Example: 0xFFFFFFFF gives 16777215 × 2^-24 ≈ 0.99999994.
  auto unit = [] { return float(random_uint<uint32_t>() >> 8) * 0x1p-24f; };
  // Takes the low 16 bits, so any u16, including 30, can appear.
  auto interval = [] { return uint16_t(random_uint<uint32_t>() & 0xFFFF); };
  // Drawn in bit order, each only when its bit is set.
  if (m & ZELK_TRIGGER_USE_BETA) c.zelk_trigger_use_beta = flag();
  if (m & PRESCALE) c.prescale = unit();
  if (m & TRIGGER_TYPE) c.trigger_type = trigger_type_from_random();
  if (m & USE_COMBO_TRIGGER) c.use_combo_trigger = flag();
  if (m & COMBO_TRIGGER_TYPE) c.combo_trigger_type = trigger_type_from_random();
  if (m & COMBO_TRIGGER_PRESCALE) c.combo_trigger_prescale = unit();
  if (m & TRACE_SUPPRESSION) c.trace_suppression = flag();
  if (m & MTB_MONI_INTERVAL) c.mtb_moni_interval = interval();
  if (m & TIU_IGNORE_BUSY) c.tiu_ignore_busy = flag();
  if (m & HB_SEND_INTERVAL) c.hb_send_interval = interval();
  return c;
}

std::string display(const TriggerConfig& c) {
  std::string s = "<TriggerConfig: (active fields " + hex_text(c.active_fields) + ")";
  if (c.zelk_trigger_use_beta) s += std::string("\n  Beta is used by trigger      : ") + bool_text(*c.zelk_trigger_use_beta);
  if (c.prescale) s += "\n  Prescale           : " + fixed_text(double(*c.prescale), 3);
  if (c.trigger_type) s += "\n  Trigger type       : " + display(*c.trigger_type);
  // A present but false combo flag prints nothing.
  if (c.use_combo_trigger && *c.use_combo_trigger) s += "\n  -- using combo trigger!";
  // The combo prescale is printed before the combo type, which is not the field order.
  if (c.combo_trigger_prescale) s += "\n  -- -- Combo Prescale     : " + fixed_text(double(*c.combo_trigger_prescale), 3);
  if (c.combo_trigger_type) s += "\n  -- -- Combo Trigger type : " + display(*c.combo_trigger_type);
  if (c.trace_suppression) s += std::string("\n  trace_suppression       : ") + bool_text(*c.trace_suppression);
  if (c.mtb_moni_interval) s += tk::format("\n  mtb_moni_interval       : {}", *c.mtb_moni_interval);
  if (c.tiu_ignore_busy) s += std::string("\n  tiu_ignore_busy         : ") + bool_text(*c.tiu_ignore_busy);
  if (c.hb_send_interval) s += tk::format("\n  hb_send_interval        : {}", *c.hb_send_interval);
  return s + ">";
}

}  // namespace tk
