// MTB event read-out from a fake DAQ FIFO, and the counter tables.
#include <gtest/gtest.h>

#include "fake_mtb.hpp"
#include "log_capture.hpp"
#include "tof/master_trigger.hpp"

namespace {

using tk::MasterTriggerError;
using tk::testing::FakeBoard;
namespace mtb = tk::mtb;

// H and F are the packet header and footer markers; the dumps below print them as aaaaaaaa and
// 55555555.
constexpr uint32_t H = mtb::EVENT_HEADER;
constexpr uint32_t F = mtb::EVENT_FOOTER;

// A complete packet: head of 9 words, hit words, one spare word, footer.
std::vector<uint32_t> packet(uint32_t board_mask, std::vector<uint32_t> hits, uint32_t event_id = 7) {
  // After the header come the event id and three filler words (11, 12, 13). Then come the trigger
  // sources in the upper half of word 5, the link mask split over words 6 and 7 (low word, then
  // high word), and the LTB board mask. Each set bit in the board mask adds one 16-bit hit mask,
  // two to a hit word.
  std::vector<uint32_t> w{H, event_id, 11, 12, 13, (0x0040u << 16) | 0xBEEF, 1u << 31, 1, board_mask};
  w.insert(w.end(), hits.begin(), hits.end());
  w.push_back(0x1234);
  w.push_back(F);
  return w;
}

void queue(FakeBoard& board, const std::vector<uint32_t>& words) {
  board.push_fifo(words);
  // The queue register 0x13 counts in 16-bit units in its upper half, two per word, and the low
  // bit is set as well.
  board.set_reg(0x13, uint32_t(2 * words.size()) << 16 | 1);
}

TEST(ReadMtbEvent, CompletePackets) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  struct Case {
    uint32_t board_mask;
    std::vector<uint32_t> hits;
    std::vector<uint16_t> masks;
  };
  // Each hit word carries two 16-bit masks, low half first, so 0x00020001 gives 1 then 2. An odd
  // LTB count still takes both halves of the last word.
  const Case cases[] = {
      {0, {}, {}},
      {0b1, {0x00000005}, {5, 0}},
      {0b111, {0x00020001, 0x00000003}, {1, 2, 3, 0}},  // the padding half is kept
      {0b1111, {0x00020001, 0x00040003}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    queue(board, packet(c.board_mask, c.hits));
    board.clear_requests();
    // The result holds an optional event, so it can be an error, no event, or an event.
    auto r = mtb::read_mtb_event(bus);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->has_value());
    const tk::TofEvent& ev = **r;
    EXPECT_EQ(ev.event_id, 7u);
    EXPECT_EQ(ev.trigger_sources, 0x0040);
    // Bit 31 comes from word 6 and bit 32 from word 7, so the second link word is shifted up by
    // 32.
    EXPECT_EQ(ev.mtb_link_mask, (uint64_t(1) << 31) | (uint64_t(1) << 32));
    EXPECT_EQ(ev.rb_link_ids(), (std::vector<uint8_t>{31, 32}));
    EXPECT_EQ(ev.dsi_j_mask, c.board_mask);
    EXPECT_EQ(ev.hit_masks, c.masks);
    EXPECT_EQ(ev.timestamp32, 0u);
    EXPECT_EQ(board.fifo_left(), 0u);
    // Exactly two FIFO reads: the head, then the rest.
    auto reqs = board.requests();
    ASSERT_EQ(board.reads_of(0x11), 2u);
    // The second read asks for the hit words plus the spare word and the footer.
    EXPECT_EQ(reqs.back().count, c.hits.size() + 2);
    EXPECT_EQ(reqs.back().type, 2);
  }
}

TEST(ReadMtbEvent, QueueTooSmallGivesNoEvent) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  // With 0 or 11 units, too few for a packet, the function returns no event and never reads the
  // FIFO at 0x11.
  for (uint32_t units : {0u, 11u}) {
    board.set_reg(0x13, units << 16);
    auto r = mtb::read_mtb_event(bus);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
  EXPECT_EQ(board.reads_of(0x11), 0u);
}

TEST(ReadMtbEvent, BrokenPackets) {
  struct Case {
    std::string name;
    std::vector<uint32_t> fifo;
    MasterTriggerError error;
    std::string log;
  };
  auto bad_header = packet(0b1, {5});
  bad_header[0] = 0xDEAD;
  auto short_rest = packet(0b11, {5});  // declares 1 hit word, FIFO ends early
  // Cut to 10 words, the FIFO holds the head and the hit word but no spare word or footer.
  short_rest.resize(10);
  const std::vector<Case> cases{
      {"header", bad_header, MasterTriggerError::PackageHeaderIncorrect, "Got MTB data, but the header is incorrect dead"},
      {"misaligned", short_rest, MasterTriggerError::DataTooShort, "Somehow the MTB DATA are misaligned! 10, 11"},
  };
  for (const auto& c : cases) {
    FakeBoard board;
    TK_CONNECT_OR_SKIP(bus, board);
    queue(board, c.fifo);
    board.set_reg(0x13, 24u << 16);
    tk::testing::LogCapture logs;
    auto r = mtb::read_mtb_event(bus);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // Each broken packet leaves its own error line in the log.
    EXPECT_EQ(logs.errors().back(), c.log) << c.name;
  }
}

TEST(ReadMtbEvent, ShortHeadResetsDaq) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  // The FIFO holds 8 words where the head needs 9. The read fails, logs the error and resets the
  // DAQ by writing 1 to 0x10.
  board.push_fifo({H, 1, 2, 3, 4, 5, 6, 7});
  board.set_reg(0x13, 24u << 16);
  tk::testing::LogCapture logs;
  auto r = mtb::read_mtb_event(bus);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MasterTriggerError::DataTooShort);
  EXPECT_EQ(display(r.error()), "<MasterTriggerError : \"DataTooShort\">");
  EXPECT_EQ(board.writes_to(0x10), (std::vector<uint32_t>{1}));
  EXPECT_EQ(logs.errors().front(), "Got MTB data, but the package ends before we get LTB information!");
  EXPECT_EQ(logs.messages(tk::log::Level::Warn), (std::vector<std::string>{"Resetting master trigger DAQ"}));
}

TEST(ReadMtbEvent, FailedFifoReadIsFailedOperation) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board, tk::IPBusTiming{std::chrono::microseconds(20000), std::chrono::microseconds(100),
                                                 std::chrono::microseconds(100000)});
  board.set_reg(0x13, 24u << 16);
  board.script({FakeBoard::Act::Normal, FakeBoard::Act::Drop});
  board.set_answer_status(true);
  // The queue read passes, the head read loses its reply and then finds an
  // empty FIFO (a reply of no words).
  tk::testing::LogCapture logs;
  auto r = mtb::read_mtb_event(bus);
  ASSERT_FALSE(r);
  // The IPBus failure is mapped to FailedOperation, and a log line warns that the mapping may be
  // inexact.
  EXPECT_EQ(r.error(), MasterTriggerError::FailedOperation);
  EXPECT_EQ(logs.errors().back(),
            "Converting <IPBusError: DecodingFailed> to MasterTriggerError! Exact error type might be incorrect!");
}

TEST(ReadMtbEvent, FooterRepairs) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  tk::testing::LogCapture logs;
  // The footer slot holds the next packet's header: the event stands, the
  // next packet is read up to its own header and lost.
  std::vector<uint32_t> fifo{H, 8, 11, 12, 13, 0x00400000, 0, 0, 0b1, 5, 0x1234, H, 1, 2, F, H, 9};
  // This packet carries one LTB, one hit word 5 and the spare word 0x1234, and its footer slot
  // holds H.
  queue(board, fifo);
  auto r = mtb::read_mtb_event(bus);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->event_id, 8u);
  EXPECT_EQ((*r)->hit_masks, (std::vector<uint16_t>{5, 0}));
  EXPECT_EQ(board.fifo_left(), 2u);  // the lost packet was read up to its footer
  board.clear_fifo();
  EXPECT_EQ(logs.errors()[0], "Got MTB data, but the footer is incorrect aaaaaaaa");

  // A footer one word late: recovered.
  logs.clear();
  // The footer slot holds 0x99 and F follows one word later, so the reader takes the extra word
  // and keeps the event.
  queue(board, {H, 9, 11, 12, 13, 0, 0, 0, 0b1, 5, 0x1234, 0x99, F});
  r = mtb::read_mtb_event(bus);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->event_id, 9u);
  EXPECT_EQ(logs.messages(tk::log::Level::Info), (std::vector<std::string>{"Event recoveered!"}));

  // A footer two words late: the dump goes to standard output.
  queue(board, {H, 10, 11, 12, 13, 0, 0, 0, 0b1, 5, 0x1234, 0x99, 0x98, F});
  ::testing::internal::CaptureStdout();
  // With F two words late, the event is refused and the words are dumped to standard output rather
  // than to the log.
  r = mtb::read_mtb_event(bus);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MasterTriggerError::PackageFooterIncorrect);
  EXPECT_TRUE(out.starts_with("-------------- DEBUG -------------------\nN LTBs 1 (1)\n-- aaaaaaaa (2863311530)\n-- a (10)\n"))
      << out;
  EXPECT_TRUE(out.ends_with("-- 55555555 (1431655765)\n--------------------\n"));
}

TEST(ReadDaqUntilMarker, StopsAtMarkers) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  board.push_fifo({1, 2, F, 3, H, 4});
  // Words are returned up to and including a footer. A header stops the read and is consumed but
  // not returned, so after the second call only 4 is left.
  auto a = mtb::read_daq_until_marker(bus);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<uint32_t>{1, 2, F}));
  auto b = mtb::read_daq_until_marker(bus);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (std::vector<uint32_t>{3}));
  EXPECT_EQ(board.fifo_left(), 1u);
  // Reading on into an empty FIFO (a reply of no words) fails: FailedOperation.
  tk::testing::LogCapture logs;
  auto c = mtb::read_daq_until_marker(bus);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), MasterTriggerError::FailedOperation);
}

TEST(ReadDaqUntilMarker, BoundedWithoutMarker) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  // With no marker among the words, the search stops after MAX_MARKER_SEARCH_WORDS words and
  // leaves the 5 beyond.
  board.push_fifo(std::vector<uint32_t>(mtb::MAX_MARKER_SEARCH_WORDS + 5, 7));
  auto r = mtb::read_daq_until_marker(bus);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MasterTriggerError::FailedOperation);
  EXPECT_EQ(board.fifo_left(), 5u);
}

TEST(ReadMtbEventDebug, SizesFromQueueRegister) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  struct Case {
    uint16_t units;
    size_t asked;
  };
  // The debug reader sizes its FIFO read from the queue units: 24 units ask for 12 words, 25 for
  // 8, and 1 for none.
  for (Case c : {Case{24, 12}, Case{25, 8}, Case{1, 0}}) {
    board.set_reg(0x13, (uint32_t(c.units) << 16) | 1);
    board.clear_requests();
    // The first flag lets the reader read on past a late footer, and the second prints each step.
    auto r = mtb::read_mtb_event_debug(bus, false, false);
    auto reqs = board.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().addr, 0x11u);
    EXPECT_EQ(reqs.back().count, c.asked);
    ASSERT_FALSE(r);  // the FIFO is empty: no word comes back
  }
}

TEST(ReadMtbEventDebug, Events) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  // Three LTBs: the padding half of the last hit word (0) is left out.
  auto words = packet(0b111, {0x00020001, 0x00000003});
  queue(board, words);
  ::testing::internal::CaptureStdout();
  auto r = mtb::read_mtb_event_debug(bus, false, false);
  // When not verbose, nothing reaches standard output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->hit_masks, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(r->mtb_link_mask, (uint64_t(1) << 31) | (uint64_t(1) << 32));
  EXPECT_EQ(r->trigger_sources, 0x0040);

  // Verbose: every step on standard output.
  queue(board, packet(0, {}));
  ::testing::internal::CaptureStdout();
  r = mtb::read_mtb_event_debug(bus, false, true);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  // packet(0, {}) is 11 words, so queue sets 22 units and the reader asks for 11.
  EXPECT_NE(out.find("[MasterTrigger::get_event] => Will query DAQ for 11 words!\n"), std::string::npos);
  EXPECT_NE(out.find("[MasterTrigger::get_event] => DAQ word 2863311530    \t(aaaaaaaa)    \t[HEADER]\n"),
            std::string::npos);
  EXPECT_NE(out.find("\t[BOARD MASK (0 ltbs)]\n"), std::string::npos);
  EXPECT_NE(out.find("[MasterTrigger::get_event] => Will read 0 hit word\n"), std::string::npos);
  EXPECT_NE(out.find("[MasterTrigger::get_event] => Got MTE \n<TofEvent (version "), std::string::npos);
}

TEST(ReadMtbEventDebug, Failures) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0x13, 0);
  ::testing::internal::CaptureStdout();
  auto r = mtb::read_mtb_event_debug(bus, false, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[MasterTrigger::get_event] => EventQueue empty!!\n");
  ASSERT_FALSE(r);
  // The debug reader returns its errors as strings, not as MasterTriggerError values.
  EXPECT_EQ(r.error(), "<MasterTriggerError: EventQueueEmpty>");

  auto bad_header = packet(0, {});
  bad_header[0] = 5;
  queue(board, bad_header);
  r = mtb::read_mtb_event_debug(bus, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Incorrect header value!");

  // Footer one word late: refused, or read on to it.
  auto late = packet(0, {});
  // 0x77 goes in just before the footer, making 12 words with F last.
  late.insert(late.end() - 1, 0x77);
  board.push_fifo(late);
  board.set_reg(0x13, (22u << 16) | 1);  // 11 words asked
  r = mtb::read_mtb_event_debug(bus, false, false);
  ASSERT_FALSE(r);
  // Without leave to read on, the late footer fails the read.
  EXPECT_EQ(r.error(), "Footer incorrect!");
  board.clear_fifo();
  // The footer left over from the failed read is cleared, and the packet is queued again.
  board.push_fifo(late);
  ::testing::internal::CaptureStdout();
  r = mtb::read_mtb_event_debug(bus, true, true);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(out.find("[MasterTrigger::get_event] => We read 1 additional words!\n"), std::string::npos);
  // 12 words held: one hit word (the spare word), its upper half 0.
  EXPECT_EQ(r->hit_masks, (std::vector<uint16_t>{0x1234}));

  // A short packet whose header and footer check out has no masks to take.
  board.push_fifo({H, 1, 2, F});
  // 8 units is 4 words: the header and footer pass, but there is no board mask or hit word to
  // take.
  board.set_reg(0x13, (8u << 16) | 1);
  ::testing::internal::CaptureStdout();
  r = mtb::read_mtb_event_debug(bus, false, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(r);
}

TEST(CounterTables, Text) {
  std::map<uint8_t, uint32_t> lt;
  for (uint8_t k = 0; k < 25; ++k) lt[k] = k;
  // Counter 24 holds the widest entry, 16777215, which widens the last column.
  lt[24] = 16777215;
  // At width 80 the 25 counters are laid out five to a row, each label row above its value row.
  EXPECT_EQ(mtb::counter_table("LT", lt, 80),
            "╭───────┬───────┬───────┬───────┬──────────╮\n"
            "│ LT 0  ┆ LT 1  ┆  LT 2 ┆ LT 3  ┆ LT 4     │\n"
            "╞═══════╪═══════╪═══════╪═══════╪══════════╡\n"
            "│ 0     ┆ 1     ┆     2 ┆ 3     ┆ 4        │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ LT 5  ┆ LT 6  ┆  LT 7 ┆ LT 8  ┆ LT 9     │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ 5     ┆ 6     ┆     7 ┆ 8     ┆ 9        │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ LT 10 ┆ LT 11 ┆ LT 12 ┆ LT 13 ┆ LT 14    │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ 10    ┆ 11    ┆    12 ┆ 13    ┆ 14       │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ LT 15 ┆ LT 16 ┆ LT 17 ┆ LT 18 ┆ LT 19    │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ 15    ┆ 16    ┆    17 ┆ 18    ┆ 19       │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ LT 20 ┆ LT 21 ┆ LT 22 ┆ LT 23 ┆ LT 24    │\n"
            "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ 20    ┆ 21    ┆    22 ┆ 23    ┆ 16777215 │\n"
            "╰───────┴───────┴───────┴───────┴──────────╯");
}

TEST(CounterTables, ReadEveryCounterAndPrint) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0xF3, 0x0000FF00);
  board.set_reg(0xFE, 0x00002A11);
  board.set_reg(0x38, 0xFFFFFFFF);
  ::testing::internal::CaptureStdout();
  auto rb = mtb::get_rb_event_cnts(bus);
  auto lt = mtb::get_ltb_event_cnts(bus);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rb);
  ASSERT_TRUE(lt);
  EXPECT_EQ(rb->size(), 50u);
  EXPECT_EQ(rb->at(5), 255);
  EXPECT_EQ(rb->at(48), 0x11);
  EXPECT_EQ(rb->at(49), 42);
  EXPECT_EQ(lt->size(), 25u);
  // 0x38 holds all ones, yet LT counter 24 reads 16777215, the low 24 bits.
  EXPECT_EQ(lt->at(24), 16777215u);
  // Counters 0 to 7 sit in 0xF2 and 0xF3, one read per counter, which gives 8 reads.
  EXPECT_EQ(board.reads_of(0xF2) + board.reads_of(0xF3), 8u);  // one read per counter
  // The RB table is printed at width 60, then the LT table at width 80, each followed by a
  // newline.
  EXPECT_EQ(out, mtb::counter_table("RB", *rb, 60) + "\n" + mtb::counter_table("LT", *lt, 80) + "\n");
}

TEST(CounterTables, FailedReadPrintsNothing) {
  FakeBoard board;
  using std::chrono::microseconds;
  TK_CONNECT_OR_SKIP(bus, board, tk::IPBusTiming{microseconds(20000), microseconds(100), microseconds(100000)});
  // 17 requests are answered and the rest are dropped, so the counter reads fail partway through.
  std::vector<FakeBoard::Act> acts(17, FakeBoard::Act::Normal);
  acts.resize(60, FakeBoard::Act::Drop);
  board.script(acts);
  ::testing::internal::CaptureStdout();
  auto rb = mtb::get_rb_event_cnts(bus);
  // Nothing is printed, because the table is printed only once every counter has been read.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(rb);
  EXPECT_EQ(display(rb.error()), "<IPBusError: UdpReceiveFailed>");
}

}  // namespace
