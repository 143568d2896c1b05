/*
 * Reads master-trigger event packets from the board's DAQ FIFO over IPbus into TofEvents, and
 * reads the RB and LT counter banks into printed tables. read_mtb_event is the standard path: it
 * checks the queue size, reads a 9-word head, sizes the rest from the LTB mask in word 8, then
 * checks header, length and footer, and repairs some bad packets with read_daq_until_marker.
 * read_mtb_event_debug sizes the packet from the queue register instead and can read on to a late
 * footer. Both fill the event through event_from_head.
 */
#include "tof/master_trigger.hpp"

#include <bit>

#include "log.hpp"
#include "tof/master_trigger/control.hpp"
#include "tof/master_trigger/registers.hpp"
#include "tof/master_trigger/stdout.hpp"
#include "util/box_table.hpp"
#include "util/format.hpp"

namespace tk::mtb {

namespace {

constexpr std::string_view kTarget = "tarvik_core::tof::master_trigger";
constexpr std::string_view kDbg = "[MasterTrigger::get_event] => ";

// Event fields of a packet held in `w` (at least 9 words).
TofEvent event_from_head(const std::vector<uint32_t>& w) {
  // Word 1 is the event id, and the upper half of word 5 holds the trigger sources. Words 6 (low)
  // and 7 (high) form the 64-bit link mask, and word 8 is the DSI/J mask; callers must supply at
  // least 9 words.
  TofEvent ev;
  ev.event_id = w[1];
  ev.trigger_sources = uint16_t(w[5] >> 16);
  ev.mtb_link_mask = (uint64_t(w[7]) << 32) | uint64_t(w[6]);
  ev.dsi_j_mask = w[8];
  return ev;
}

// Labels for the first eight words in the debug print-out. Word 8 is labelled separately by its
// caller, and any later word prints as "?".
std::string_view word_label(size_t i) {
  static constexpr std::string_view kLabels[] = {"HEADER",    "EVENTID",   "TIMESTAMP",
                                                 "TIU_TIMESTAMP", "TIU_GPS32", "TIU_GPS16 + TRIG_SOURCE",
                                                 "RB MASK 0", "RB MASK 1"};
  return i < 8 ? kLabels[i] : "?";
}

}  // namespace

// Bounded by MAX_MARKER_SEARCH_WORDS single reads. A bus error is converted to a
// MasterTriggerError. The result may be empty when the first word read is a header.
std::expected<std::vector<uint32_t>, MasterTriggerError> read_daq_until_marker(IPBus& bus) {
  std::vector<uint32_t> words;
  for (size_t n = 0; n < MAX_MARKER_SEARCH_WORDS; ++n) {
    auto w = bus.read(DAQ_FIFO_ADDR);
    if (!w) return std::unexpected(to_master_trigger_error(std::string_view(display(w.error()))));
    if (*w == EVENT_HEADER) return words;
    words.push_back(*w);
    if (*w == EVENT_FOOTER) return words;
  }
  // A FIFO that never shows a marker would otherwise hold the call for ever.
  log::error(kTarget, "No marker within {} words of the DAQ FIFO!", MAX_MARKER_SEARCH_WORDS);
  return std::unexpected(MasterTriggerError::FailedOperation);
}

std::expected<std::optional<TofEvent>, MasterTriggerError> read_mtb_event(IPBus& bus) {
  auto size = EVQ_SIZE.get(bus);
  // A failed size read or a queue under 12 counts as "no event yet" and gives nullopt, not an
  // error.
  if (!size || *size < 12) return std::optional<TofEvent>{};

  // Only the 9-word head is read first, because word 8's LTB mask decides how many words follow.
  auto head = bus.read_multiple(DAQ_FIFO_ADDR, 9, false);
  if (!head) return std::unexpected(to_master_trigger_error(std::string_view(display(head.error()))));
  std::vector<uint32_t> w = std::move(*head);
  // A short head resets the DAQ. DataTooShort is returned even when the reset succeeds; a failed
  // reset is only logged.
  if (w.size() < 9) {
    log::error(kTarget, "Got MTB data, but the package ends before we get LTB information!");
    log::warn(kTarget, "Resetting master trigger DAQ");
    if (auto r = control::reset_daq(bus); !r) log::error(kTarget, "Can not reset DAQ, error {}", display(r.error()));
    return std::unexpected(MasterTriggerError::DataTooShort);
  }
  // n is the number of LTBs (set bits of word 8), and h is the number of hit words, since two
  // 16-bit masks fit in each word. Then h + 2 more words are read. Example: mask 0b10110 gives n =
  // 3, h = 2, and a 13-word packet with its footer at index 12.
  const size_t n = size_t(std::popcount(w[8]));
  const size_t h = (n + 1) / 2;
  auto rest = bus.read_multiple(DAQ_FIFO_ADDR, h + 2, false);
  if (!rest) return std::unexpected(to_master_trigger_error(std::string_view(display(rest.error()))));
  w.insert(w.end(), rest->begin(), rest->end());

  if (w[0] != EVENT_HEADER) {
    log::error(kTarget, "Got MTB data, but the header is incorrect {}", hex_text(w[0]));
    return std::unexpected(MasterTriggerError::PackageHeaderIncorrect);
  }
  // A correct packet is 9 head words, h hit words and 2 more, which is h + 11 words with the
  // footer last.
  if (w.size() != h + 11) {
    log::error(kTarget, "Somehow the MTB DATA are misaligned! {}, {}", w.size(), h + 10);
    return std::unexpected(MasterTriggerError::DataTooShort);
  }
  if (w[h + 10] != EVENT_FOOTER) {
    log::error(kTarget, "Got MTB data, but the footer is incorrect {}", hex_text(w[h + 10]));
    // The footer slot holds the next packet's header. The marker search that follows consumes and
    // discards the words up to the next marker. The stray header is popped, and the event is built
    // from the h + 10 words before it. A failed search gives nullopt.
    if (w[h + 10] == EVENT_HEADER) {
      log::error(kTarget,
                 "Found next header, the package is TOO LONG! Attempt to fix for this event, but the next is LOST!");
      log::info(kTarget,
                "If we want to fix this, this whole mechanism needs a refactor and needs to fetch more thatn a single "
                "event at a time!");
      if (!read_daq_until_marker(bus)) return std::optional<TofEvent>{};
      w.pop_back();
    } else {
      // Otherwise words are read on up to the next marker and appended. The event is accepted only
      // if exactly one extra word arrived (h + 12 in all, the footer one word late). Any other
      // count dumps every word and fails.
      auto more = read_daq_until_marker(bus);
      if (!more) return std::optional<TofEvent>{};
      w.insert(w.end(), more->begin(), more->end());
      if (w.size() == h + 12) {
        log::info(kTarget, "Event recoveered!");
      } else {
        log::error(kTarget,
                   "We tried to recover the event, however, that failed! Expected size of the packet {}, actual size {}",
                   h + 11, w.size());
        print_line("-------------- DEBUG -------------------");
        print_line(tk::format("N LTBs {} ({})", n, w[8]));
        for (uint32_t x : w) print_line(tk::format("-- {} ({})", hex_text(x), x));
        print_line("--------------------");
        return std::unexpected(MasterTriggerError::PackageFooterIncorrect);
      }
    }
  }
  TofEvent ev = event_from_head(w);
  // Hit words sit at indices 9 to 8 + h, and each gives its low half first, then its high half.
  // That makes 2h masks, so an odd n yields one mask more than there are LTBs.
  for (size_t k = 9; k < 9 + h; ++k) {
    ev.hit_masks.push_back(uint16_t(w[k] & 0xFFFF));
    ev.hit_masks.push_back(uint16_t(w[k] >> 16));
  }
  return std::optional<TofEvent>{std::move(ev)};
}

std::expected<TofEvent, std::string> read_mtb_event_debug(IPBus& bus, bool read_until_footer, bool verbose) {
  auto say = [&](const std::string& text) {
    if (verbose) print_line(text);
  };
  // Steps 1-3: poll until the board reports a queued event and its size.
  uint32_t queue_word = 0;
  std::string last_failure = display(MasterTriggerError::DAQNotAvailable);
  for (size_t poll = 0;; ++poll) {
    if (poll == MAX_QUEUE_POLLS) return std::unexpected(last_failure);
    auto count = EVQ_NUM_EVENTS.get(bus);
    if (!count) {
      last_failure = display(count.error());
      continue;
    }
    if (*count == 0) {
      say(tk::format("{}EventQueue empty!!", kDbg));
      return std::unexpected(std::string("<MasterTriggerError: EventQueueEmpty>"));
    }
    auto word = bus.read(EVQ_SIZE.address);
    if (!word) {
      last_failure = display(word.error());
      continue;
    }
    if (*word == 0) {
      last_failure = display(MasterTriggerError::DAQNotAvailable);
      continue;
    }
    queue_word = *word;
    break;
  }
  // The size comes from the upper half of the queue word: halved when even, divided by three when
  // odd. Example: 26 gives 13 words and 27 gives 9.
  const uint16_t s = uint16_t(queue_word >> 16);
  const uint16_t nwords = (s % 2 == 0) ? uint16_t(s / 2) : uint16_t(s / 3);
  say(tk::format("{}Will query DAQ for {} words!", kDbg, nwords));
  auto data = bus.read_multiple(DAQ_FIFO_ADDR, nwords, false);
  if (!data) {
    say(tk::format("{}failed! {}", kDbg, display(data.error())));
    return std::unexpected(display(data.error()));
  }
  std::vector<uint32_t> w = std::move(*data);
  for (size_t i = 0; i < w.size(); ++i) {
    std::string label = i == 8 ? tk::format("BOARD MASK ({} ltbs)", std::popcount(w[8])) : std::string(word_label(i));
    say(tk::format("{}DAQ word {}    \t({})    \t[{}]", kDbg, w[i], hex_text(w[i]), label));
  }
  if (w.empty()) {
    say(tk::format("{}Got MTB data, but the format is not correct", kDbg));
    return std::unexpected(std::string("Empty data!"));
  }
  if (w[0] != EVENT_HEADER) {
    say(tk::format("{}Got MTB data, but the header is incorrect {}", kDbg, w[0]));
    return std::unexpected(std::string("Incorrect header value!"));
  }
  const uint16_t footer_at = uint16_t(nwords - 1);
  // The footer is expected at index nwords - 1. If the FIFO returned fewer words than asked, the
  // packet is rejected before that index is read.
  if (w.size() < size_t(footer_at) + 1) {
    say(tk::format("{}Got MTB data, but the format is not correct", kDbg));
    return std::unexpected(std::string("Empty data!"));
  }
  if (w[footer_at] != EVENT_FOOTER) {
    say(tk::format("{}Did not read unti footer!", kDbg));
    // Without read_until_footer a wrong footer fails at once. Otherwise single words are read
    // until a footer appears, up to MAX_MARKER_SEARCH_WORDS. Unlike read_daq_until_marker, a
    // header does not stop this loop.
    if (!read_until_footer) {
      say(tk::format("{}Got MTB data, but the footer is incorrect {}", kDbg, w[footer_at]));
      return std::unexpected(std::string("Footer incorrect!"));
    }
    say(tk::format("{}.. will read additional words!", kDbg));
    size_t added = 0;
    for (;;) {
      if (added == MAX_MARKER_SEARCH_WORDS) {
        say(tk::format("{}Issues reading from 0x11", kDbg));
        return std::unexpected(display(MasterTriggerError::PackageFooterIncorrect));
      }
      auto x = bus.read(DAQ_FIFO_ADDR);
      if (!x) {
        say(tk::format("{}Issues reading from 0x11", kDbg));
        return std::unexpected(display(x.error()));
      }
      w.push_back(*x);
      ++added;
      if (*x == EVENT_FOOTER) break;
    }
    say(tk::format("{}We read {} additional words!", kDbg, added));
  }
  // The masks sit in words 1 to 8; a shorter packet has none to take.
  if (w.size() < 9) return std::unexpected(std::string("Packet too short to hold its masks!"));
  TofEvent ev = event_from_head(w);
  // The hit-word count is the packet length minus 11, and a packet under 11 words gets none, with
  // a printed notice. Each word always gives its low half. The high half is added only when
  // nonzero: 0x00030005 gives masks 5 and 3, while 0x00000005 gives only 5.
  const uint16_t held = uint16_t(w.size());
  uint16_t nhit = 0;
  if (held < 11) {
    print_line("[MasterTrigger::get_event] N hit word calculation failed! fixing... 0");
  } else {
    nhit = uint16_t(held - 11);
  }
  say(tk::format("{}Will read {} hit word", kDbg, nhit));
  for (size_t k = 1; k <= nhit; ++k) {
    say(tk::format("{}Getting word {}", kDbg, k));
    uint32_t x = w[8 + k];
    ev.hit_masks.push_back(uint16_t(x & 0xFFFF));
    if (x > 0xFFFF) ev.hit_masks.push_back(uint16_t(x >> 16));
  }
  say(tk::format("{}Got MTE \n{}", kDbg, display(ev)));
  return ev;
}

// Builds bands of up to five columns labelled "<label> 0", "<label> 1" and so on. The first band's
// labels become the header, and later bands' labels become ordinary rows, each followed by a row
// of values. Keys are looked up by column index, and a missing key leaves its cell empty. Example:
// 12 counters give bands for 0-4, 5-9 and 10-11.
template <class V>
std::string counter_table(std::string_view label, const std::map<uint8_t, V>& counts, size_t max_width) {
  BoxTable table(max_width);
  const size_t n = counts.size();
  for (size_t b = 0; b * 5 < n; ++b) {
    std::vector<std::string> labels, values;
    for (size_t k = 5 * b; k < 5 * b + 5 && k < n; ++k) {
      labels.push_back(tk::format("{} {}", label, k));
      auto it = counts.find(uint8_t(k));
      values.push_back(it == counts.end() ? std::string() : tk::format("{}", uint32_t(it->second)));
    }
    if (b == 0)
      table.set_header(std::move(labels));
    else
      table.add_row(std::move(labels));
    table.add_row(std::move(values));
  }
  table.set_alignment(2, BoxTable::Align::Right);
  return table.render();
}

// The template is defined in this file, so the two value types the counter readers use are
// instantiated here.
template std::string counter_table(std::string_view, const std::map<uint8_t, uint8_t>&, size_t);
template std::string counter_table(std::string_view, const std::map<uint8_t, uint32_t>&, size_t);

// Counters are keyed by their position in rb_counters(), and each value is cut to 8 bits. The
// first failing read returns its error, and no table is printed.
IPBusResult<std::map<uint8_t, uint8_t>> get_rb_event_cnts(IPBus& bus) {
  std::map<uint8_t, uint8_t> counts;
  const auto& regs = rb_counters();
  for (size_t k = 0; k < regs.size(); ++k) {
    auto v = regs[k].get(bus);
    if (!v) return std::unexpected(v.error());
    counts[uint8_t(k)] = uint8_t(*v);
  }
  print_line(counter_table("RB", counts, 60));
  return counts;
}

// The same as the RB bank, but with full 32-bit values and an 80-column table.
IPBusResult<std::map<uint8_t, uint32_t>> get_ltb_event_cnts(IPBus& bus) {
  std::map<uint8_t, uint32_t> counts;
  const auto& regs = lt_hit_counters();
  for (size_t k = 0; k < regs.size(); ++k) {
    auto v = regs[k].get(bus);
    if (!v) return std::unexpected(v.error());
    counts[uint8_t(k)] = *v;
  }
  print_line(counter_table("LT", counts, 80));
  return counts;
}

}  // namespace tk::mtb
