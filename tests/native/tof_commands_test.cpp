/*
 * Tests TofCommand: its code table, and its wire form of the 0xAAAA head, code byte, length byte,
 * payload and 0x5555 tail, decoded back byte for byte. It then checks decoding failures and their
 * log lines, packing into a TofPacket, text display and random round trips. The shutdown builders
 * are checked against hard-coded RAT and PDU tables, as are board id strings and the size limit on
 * compressed settings diffs.
 */
#include <gtest/gtest.h>

#include "enum_byte_rule.hpp"
#include <set>

#include "io/gzip.hpp"
#include "io/settings_files.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"
#include "temp_dir.hpp"
#include "tof/commands.hpp"
#include "util/random.hpp"

using namespace tk;
using tk::testing::LogCapture;
using tk::testing::TempDir;

TEST(TofCommandCode, TableAndByteRule) {
  expect_byte_rule<TofCommandCode>();
  // 3 is not one of the 44 defined codes, so it decodes as Unknown.
  EXPECT_EQ(EnumTraits<TofCommandCode>::entries.size(), 44u);
  EXPECT_EQ(enum_from_u8<TofCommandCode>(3), TofCommandCode::Unknown);
  EXPECT_EQ(to_u8(TofCommandCode::RequestSorvexSettings), 113);
  EXPECT_EQ(enum_name(TofCommandCode::RunScriptFoxtrott), "RunScriptFoxtrott");
  EXPECT_EQ(display(TofCommandCode::SetTOFEventBuilderConfig), "<TofCommandCode: SetTOFEventBuilderConfig>");
}

TEST(TofCommand, ByteForms) {
  struct Case {
    TofCommand cmd;
    Bytes bytes;
  };
  Bytes big(255);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
  // Head, code 106 and length 255, then the payload and tail: 4 + 255 + 2 = 261 bytes.
  Bytes big_form{0xAA, 0xAA, 106, 0xFF};
  big_form.insert(big_form.end(), big.begin(), big.end());
  big_form.insert(big_form.end(), {0x55, 0x55});
  const Case cases[] = {
      {TofCommand{}, {0xAA, 0xAA, 0, 0, 0x55, 0x55}},
      {make_command(TofCommandCode::ShutdownRAT, {3, 15}), {0xAA, 0xAA, 102, 2, 3, 15, 0x55, 0x55}},
      {make_command(TofCommandCode::UploadConfigDiff, big), big_form},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(*c.cmd.to_bytestream(), c.bytes);
    size_t pos = 0;
    // On success, pos is left just past the tail, at the end of the buffer.
    auto back = TofCommand::from_bytestream(c.bytes, pos);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.cmd);
    EXPECT_EQ(pos, c.bytes.size());
  }
  EXPECT_EQ(big_form.size(), 261u);
  // An undefined code reads as Unknown; a payload over 255 bytes is refused.
  size_t pos = 0;
  EXPECT_EQ(TofCommand::from_bytestream(Bytes{0xAA, 0xAA, 3, 0, 0x55, 0x55}, pos)->command_code,
            TofCommandCode::Unknown);
  // A payload of 256 bytes cannot be stated in the one length byte.
  EXPECT_EQ(make_command(TofCommandCode::Ping, Bytes(256)).to_bytestream().error(), SerializationError::StreamTooLong);
}

TEST(TofCommand, DecodeFailures) {
  // The command starts at offset 1, so pos = 1 decodes, while pos = 0 reads 0x00 0xAA as the head.
  const Bytes good{0x00, 0xAA, 0xAA, 100, 2, 3, 15, 0x55, 0x55};
  size_t pos = 1;
  ASSERT_TRUE(TofCommand::from_bytestream(good, pos).has_value());
  {
    LogCapture logs;
    pos = 0;
    EXPECT_EQ(TofCommand::from_bytestream(good, pos).error(), SerializationError::HeadInvalid);
    EXPECT_EQ(logs.errors(),
              std::vector<std::string>{"The given position 0 does not point to a valid header signature of 43690"});
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::tof::commands");
  }
  {
    LogCapture logs;
    Bytes bad_tail = good;
    bad_tail[7] = 0x54;
    pos = 1;
    EXPECT_EQ(TofCommand::from_bytestream(bad_tail, pos).error(), SerializationError::TailInvalid);
    // Bytes 7 and 8 now read 0x54 0x55, which the message shows as 21844 (0x5554), so the tail is
    // read low byte first.
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"After parsing the event, we found an invalid tail signature 21844"});
  }
  // Cut anywhere: after the head, inside the payload, inside the tail.
  LogCapture logs;
  // Every prefix shorter than the whole input fails with StreamTooShort, as does a start position
  // past the end, and none of these failures log anything.
  for (size_t len = 0; len < good.size(); ++len) {
    pos = 1;
    auto r = TofCommand::from_bytestream(ByteView(good).first(len), pos);
    ASSERT_FALSE(r.has_value()) << len;
    EXPECT_EQ(r.error(), SerializationError::StreamTooShort) << len;
  }
  pos = 100;
  EXPECT_EQ(TofCommand::from_bytestream(good, pos).error(), SerializationError::StreamTooShort);
  EXPECT_TRUE(logs.all().empty());
}

TEST(TofCommand, PackTextAndRandom) {
  auto p = pack(make_command(TofCommandCode::Ping, {1, 2, 3}));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->packet_type, TofPacketType::TofCommand);
  // The payload is the command's own 9-byte form: 4 bytes of head, code and length, 3 of payload
  // and 2 of tail. The wire adds a 7-byte packet header before it and 2 bytes after, for 18 in
  // all.
  EXPECT_EQ(p->payload.size(), 9u);
  Bytes wire = p->to_bytestream();
  EXPECT_EQ(wire.size(), 18u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 9), Bytes({0xAA, 0xAA, 0x8C, 9, 0, 0, 0, 0xAA, 0xAA}));
  EXPECT_EQ(*from_tofpacket<TofCommand>(*p), make_command(TofCommandCode::Ping, {1, 2, 3}));

  // Only shutdown commands list their payload as RB ids; for ShutdownCPU and ChangeNextRunConfig
  // the payload is not shown.
  EXPECT_EQ(display(make_command(TofCommandCode::DataRunStop)), "<TofCommand\n  cmd code : <TofCommandCode: DataRunStop>>");
  EXPECT_EQ(display(make_command(TofCommandCode::ShutdownRB)),
            "<TofCommand\n  cmd code : <TofCommandCode: ShutdownRB>\n Sending shutdown command to RBs []>");
  EXPECT_EQ(display(make_command(TofCommandCode::ShutdownRATPair, {2, 4, 46, 44})),
            "<TofCommand\n  cmd code : <TofCommandCode: ShutdownRATPair>\n Sending shutdown command to RBs [2, 4, 46, "
            "44]>");
  for (auto code : {TofCommandCode::ShutdownCPU, TofCommandCode::ChangeNextRunConfig})
    EXPECT_EQ(display(make_command(code, {1})).find("Sending"), std::string::npos);

  // The fixed seed makes the 200 random commands repeatable; each one must have a defined code and
  // round-trip through its bytes.
  seed_rng(3);
  for (int i = 0; i < 200; ++i) {
    TofCommand c = TofCommand::from_random();
    ASSERT_LE(c.payload.size(), 255u);
    EXPECT_EQ(enum_from_u8<TofCommandCode>(to_u8(c.command_code)), c.command_code);
    Bytes b = *c.to_bytestream();
    size_t pos = 0;
    EXPECT_EQ(*TofCommand::from_bytestream(b, pos), c);
  }
}

TEST(CommandBuilders, RatAndPduTables) {
  struct RatCase {
    uint8_t rat;
    std::optional<Bytes> payload;
  };
  // RATs 1 to 20 resolve, while 0 and 21 are refused; each call logs the hard-coded-map warning,
  // whether it succeeds or not.
  const RatCase rats[] = {{1, Bytes{3, 15}}, {16, Bytes{46, 44}}, {20, Bytes{28, 5}}, {0, {}}, {21, {}}};
  for (const auto& c : rats) {
    LogCapture logs;
    auto cmd = shutdown_rat(c.rat);
    EXPECT_EQ(logs.messages(log::Level::Warn), std::vector<std::string>{"Using hardcoded ratrb map!"});
    if (c.payload) {
      ASSERT_TRUE(cmd.has_value());
      EXPECT_EQ(cmd->command_code, TofCommandCode::ShutdownRAT);
      EXPECT_EQ(cmd->payload, *c.payload);
    } else {
      EXPECT_FALSE(cmd.has_value());
      EXPECT_EQ(logs.errors(), std::vector<std::string>{"Don't know RBs in RAT " + std::to_string(c.rat)});
    }
  }
  struct PduCase {
    uint8_t pdu, channel;
    std::optional<Bytes> payload;
    const char* error;
  };
  const PduCase pdus[] = {
      {0, 3, Bytes{2, 4, 46, 44}, nullptr},
      {0, 7, Bytes{16, 25, 8, 30}, nullptr},
      {2, 5, Bytes{16, 25, 8, 30}, nullptr},
      {3, 3, Bytes{3, 15, 31, 29}, nullptr},
      {4, 3, std::nullopt, "Don't know that there is a RAT connected to PDU 4!"},
      {1, 7, std::nullopt, "Don't know that there is a RAT connected to PDU 1, channel 7!"},
  };
  for (const auto& c : pdus) {
    LogCapture logs;
    auto cmd = shutdown_ratpair(c.pdu, c.channel);
    EXPECT_EQ(logs.messages(log::Level::Warn),
              (std::vector<std::string>{"Using hardcoded ratrb map!", "Using hardcoded rat-pdu map!"}));
    if (c.payload) {
      ASSERT_TRUE(cmd.has_value());
      EXPECT_EQ(cmd->command_code, TofCommandCode::ShutdownRATPair);
      EXPECT_EQ(cmd->payload, *c.payload);
    } else {
      EXPECT_FALSE(cmd.has_value());
      EXPECT_EQ(logs.errors(), std::vector<std::string>{c.error});
    }
  }
  // All ten known channels resolve through the RAT table.
  int known = 0;
  // All 65536 PDU/channel pairs are scanned, and only the ten known ones resolve.
  for (int pdu = 0; pdu < 256; ++pdu)
    for (int ch = 0; ch < 256; ++ch) known += pdu_rat_pair(uint8_t(pdu), uint8_t(ch)).rats.has_value();
  EXPECT_EQ(known, 10);
}

TEST(CommandBuilders, BoardIdsAndRestart) {
  EXPECT_EQ(to_board_id_string(0), "RB00");
  EXPECT_EQ(to_board_id_string(7), "RB07");
  EXPECT_EQ(to_board_id_string(46), "RB46");
  // Ids get two-digit zero padding but are never cut short, so 123 keeps three digits.
  EXPECT_EQ(to_board_id_string(123), "RB123");
  EXPECT_EQ(restart_sorvexrb({4, 2, 4})->payload, Bytes({4, 2, 4}));
  EXPECT_TRUE(restart_sorvexrb({})->payload.empty());
  EXPECT_EQ(restart_sorvexrb(std::vector<uint8_t>(255, 1))->payload.size(), 255u);
  // A list of 256 ids does not fit the one-byte payload length and is refused.
  EXPECT_FALSE(restart_sorvexrb(std::vector<uint8_t>(256, 1)).has_value());
}

TEST(CommandBuilders, SettingsDiffSizeLimit) {
  TempDir dir;
  std::string a = dir.write("a.toml", Bytes{'x', '\n'});
  // Diffing a file with itself leaves only the two header lines, gzip-compressed.
  auto same = apply_settings_diff(a, a);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->command_code, TofCommandCode::UploadConfigDiff);
  EXPECT_EQ(*gzip_decompress(same->payload), Bytes(std::string_view("--- original\n+++ modified\n").begin(),
                                                      std::string_view("--- original\n+++ modified\n").end()));
  // New files of growing random text: a diff is accepted exactly when its
  // compressed form has at most 240 bytes.
  seed_rng(11);
  std::string text;
  std::set<size_t> accepted, refused;
  for (int i = 0; i < 300; ++i) {
    text += char('a' + random_range(0, 25));
    if (i % 17 == 16) text += '\n';
    std::string b = dir.write("b.toml", Bytes(text.begin(), text.end()));
    // The compressed diff is made separately so that its size can be compared with the limit the
    // builder applies.
    size_t size = make_compressed_diff(a, b)->size();
    auto cmd = apply_settings_diff(a, b);
    if (size <= MAX_SETTINGS_DIFF) {
      ASSERT_TRUE(cmd.has_value()) << size;
      EXPECT_EQ(cmd->payload, *make_compressed_diff(a, b));
      accepted.insert(size);
    } else {
      ASSERT_FALSE(cmd.has_value()) << size;
      EXPECT_TRUE(cmd.error().too_long);
      refused.insert(size);
    }
  }
  // The largest accepted size and the smallest refused size both fall near the limit, so both
  // sides of it were exercised.
  EXPECT_GE(*accepted.rbegin(), 230u);
  EXPECT_LE(*refused.begin(), 250u);
  // A missing file fails with an I/O error of kind NotFound rather than too_long.
  auto missing = apply_settings_diff(a, dir.file("missing.toml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().too_long);
  EXPECT_EQ(missing.error().io.kind, IoErrorKind::NotFound);
}
