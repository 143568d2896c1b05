/*
 * Reads and writes master trigger board register fields through their MTBRegister descriptors, and
 * builds the indexed descriptor families. get does one bus read. set either writes the masked
 * value at once or, for read-modify-write fields, reads the word, replaces only the field's bits
 * and writes it back. named_registers and the family functions build their arrays once, in
 * function-local statics, and return references that stay valid for the rest of the process.
 */
#include "tof/master_trigger/registers.hpp"

#include <bit>

#include "util/format.hpp"

namespace tk {

// The field's trailing zeros are shifted out only for masks of 0x100 and up. For example, mask
// 0xFFFF0000 on the word 0x12345678 gives 0x1234, while mask 0x2 gives 0 or 2.
IPBusResult<uint32_t> MTBRegister::get(IPBus& bus) const {
  auto word = bus.read(address);
  if (!word) return std::unexpected(word.error());
  int shift = mask >= 0x100 ? std::countr_zero(mask) : 0;
  return (*word & mask) >> shift;
}

IPBusResult<void> MTBRegister::set(IPBus& bus, uint32_t value) const {
  // Non-rmw fields cost one write, and bits of value outside the mask are dropped without any
  // shift. rmw fields cost a read and then a write, and a failed read returns before anything is
  // written.
  if (!rmw) return bus.write(address, value & mask);
  auto word = bus.read(address);
  if (!word) return std::unexpected(word.error());
  int shift = std::countr_zero(mask);  // masks are never 0
  // Shifting a 32-bit value by 32 is undefined behaviour, so a shift of 32 places nothing. For
  // example, CUBE_TOP_THRESH.set(3) gives a shift of 8 and placed = 0x300.
  uint32_t placed = shift >= 32 ? 0 : (value << shift);
  // Clearing the field's bits in the word just read keeps the neighbouring fields. Bits of value
  // shifted beyond the mask are cut off.
  return bus.write(address, (*word & ~mask) | (placed & mask));
}

std::string_view MTBRegister::access_word() const {
  if (pulse) return "pulse";
  if (ro) return "RO";
  if (rmw) return "R/RMW";
  return "R/W";
}

std::string display(const MTBRegister& r) {
  return tk::format("<MTBRegister [{}]:\n  address : {}\n  mask    : {}\n  descr   : {}>", r.access_word(),
                    hex_text(r.address), hex_text(r.mask), r.descr);
}

namespace mtb {

namespace {
// Family descriptors keep their texts here for the life of the process.
template <size_t N, class F>
std::array<MTBRegister, N> family(std::array<std::string, N>& texts, F make) {
  std::array<MTBRegister, N> out{};
  // make gets a reference to the static text, so each descriptor's descr view points into that
  // array's storage and not into a temporary.
  for (size_t i = 0; i < N; ++i) out[i] = make(i, texts[i]);
  return out;
}
}  // namespace

const std::array<const MTBRegister*, 52>& named_registers() {
  static const std::array<const MTBRegister*, 52> all{
      &CLK_FREQ,          &FORCE_TRIGGER,          &POISSON_RATE,           &ANY_TRIG_IS_GLOBAL,
      &TRACK_TRIG_IS_GLOBAL, &TRACK_CENTRAL_IS_GLOBAL, &EVENT_CNT,         &TIU_EMULATION_MODE,
      &TIU_USE_AUX_LINK,  &TIU_EMU_BUSY_CNT,       &TIU_BAD,                &TIU_BUSY_STUCK,
      &TIU_BUSY_IGNORE,   &TIU_USE_FIXED_DEADTIME, &TRACE_SUPPRESSION,      &EVQ_FULL,
      &EVQ_NUM_EVENTS,    &EVQ_SIZE,               &INNER_TOF_THRESH,       &OUTER_TOF_THRESH,
      &TOTAL_TOF_THRESH,  &CONFIGURABLE_TRIGGER_EN, &CUBE_SIDE_THRESH,      &CUBE_TOP_THRESH,
      &CUBE_BOT_THRESH,   &CUBE_CORNER_THRESH,     &UMB_THRESH,             &UMB_CENTER_THRESH,
      &CORTINA_THRESH,    &TRIGGER_RATE,           &LOST_TRIGGER_RATE,      &LT_HIT_CNT_RESET,
      &ANY_TRIG_PRESCALE, &TRACK_TRIG_PRESCALE,    &TRACK_CENTRAL_PRESCALE, &PRESCALE_BYPASS,
      &RB_CNTS_RESET,     &CYCLIC_TRIGGER_EN,      &CYCLIC_TRIGGER_INTERVAL, &LT_LINK_EN0,
      &LT_LINK_EN1,       &LT_LINK_EN2,            &LT_LINK_EN3,            &LT_LINK_EN4,
      &LT_LINK_AUTOMASK,  &RB_INTEGRATION_WINDOW_SWAP, &ZELK_PRESCALE,      &RB_LOST_TRIGGER_RATE,
      &TIU_LOST_TRIGGER_RATE, &TRG_LOST_TRIGGER_RATE, &TIU_BUSY_RATE,       &TIU_TIMEOUT_CNT,
  };
  return all;
}

const std::array<MTBRegister, 5>& lt_link_ready() {
  // Declared before regs, so it is constructed first and destroyed last, which keeps every descr
  // view valid for as long as regs lives.
  static std::array<std::string, 5> texts = [] {
    std::array<std::string, 5> t;
    for (size_t k = 0; k < t.size(); ++k) t[k] = tk::format("LT link {} ready", k);
    return t;
  }();
  static const auto regs = family<5>(texts, [](size_t k, const std::string& d) {
    return ro(d, uint32_t(0x1A + k), 0x1FF);
  });
  return regs;
}

const std::array<MTBRegister, 25>& lt_hit_counters() {
  static std::array<std::string, 25> texts = [] {
    std::array<std::string, 25> t;
    for (size_t n = 0; n < t.size(); ++n) t[n] = tk::format("Hit count on LT={}", n);
    return t;
  }();
  static const auto regs = family<25>(texts, [](size_t n, const std::string& d) {
    return ro(d, uint32_t(0x20 + n), 0xFFFFFF);
  });
  return regs;
}

const std::array<MTBRegister, 25>& ltb_channel_masks() {
  static std::array<std::string, 25> texts = [] {
    std::array<std::string, 25> t;
    for (size_t n = 0; n < t.size(); ++n) t[n] = tk::format("Channel mask for LT={}", n);
    return t;
  }();
  static const auto regs = family<25>(texts, [](size_t n, const std::string& d) {
    return rmw(d, uint32_t(0x50 + n), 0xF);
  });
  return regs;
}

const std::array<MTBRegister, 50>& rb_counters() {
  static std::array<std::string, 50> texts = [] {
    std::array<std::string, 50> t;
    for (size_t n = 0; n < t.size(); ++n) t[n] = tk::format("Counts on RB{}/(link id?)", n);
    return t;
  }();
  static const auto regs = family<50>(texts, [](size_t n, const std::string& d) {
    // n / 4 picks the word and n % 4 picks the byte. For example, n = 6 is mask 0xFF0000 of word
    // 0xF3, which get shifts down 16. n % 4 == 0 gives mask 0xFF, which is not shifted.
    return ro(d, uint32_t(0xF2 + n / 4), uint32_t(0xFFu << (8 * (n % 4))));
  });
  return regs;
}

}  // namespace mtb
}  // namespace tk
