/*
 * Checks the two packet-type enums against their EnumTraits tables. Every byte 0-255 must map
 * either to its own defined code or to Unknown, codes must be unique, and entry names double as
 * display text. TofPacketType's table is sorted by code, while TelemetryPacketType's follows a
 * fixed order that is not code order.
 */
#include <gtest/gtest.h>

#include <set>

#include "packets/telemetry_packet_type.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {
namespace {

// Collects the code of every table entry into a set, which drops duplicates.
template <class E>
std::set<int> defined_codes() {
  std::set<int> codes;
  for (const auto& e : EnumTraits<E>::entries) codes.insert(to_u8(e.value));
  return codes;
}

// Every byte converts: a defined code to itself, anything else to Unknown.
template <class E>
void check_all_bytes(E (*from_u8)(uint8_t), size_t n_defined) {
  // n_defined is the expected entry count, so a smaller set means two entries share a code or the
  // table has the wrong length.
  const auto codes = defined_codes<E>();
  ASSERT_EQ(codes.size(), n_defined) << "codes must be unique";
  // All 256 byte values: defined codes must come back unchanged through from_u8 and to_u8, and
  // every other value must give Unknown.
  for (int b = 0; b < 256; ++b) {
    E v = from_u8(uint8_t(b));
    if (codes.contains(b))
      EXPECT_EQ(to_u8(v), b);
    else
      EXPECT_EQ(v, E::Unknown) << b;
  }
}

// 45 table entries, Unknown (code 0) included.
TEST(TofPacketType, EveryByteConverts) { check_all_bytes<TofPacketType>(tof_packet_type_from_u8, 45); }

// Each code must be strictly greater than the one before, which also rules out duplicates. Unknown
// comes first and MultiPacket, code 255, comes last.
TEST(TofPacketType, TableIsInCodeOrder) {
  const auto& e = EnumTraits<TofPacketType>::entries;
  for (size_t i = 1; i < e.size(); ++i) EXPECT_LT(to_u8(e[i - 1].value), to_u8(e[i].value)) << e[i].name;
  EXPECT_EQ(e.front().name, "Unknown");
  EXPECT_EQ(e.back().name, "MultiPacket");
}

// A TofPacketType displays as the bare entry name, and an undefined code such as 7 displays as
// Unknown.
TEST(TofPacketType, NamesAreTheDisplayText) {
  struct Case {
    uint8_t code;
    std::string_view name;
  };
  for (auto [code, name] : {Case{0, "Unknown"}, Case{7, "Unknown"}, Case{20, "RBEvent"},
                            Case{21, "TofEventDeprecated"}, Case{40, "DataSinkHB"},
                            Case{71, "TOFEventBuilderConfig"}, Case{73, "TofRunConfig"},
                            Case{212, "KorvAckPacket"}, Case{255, "MultiPacket"}}) {
    EXPECT_EQ(display(tof_packet_type_from_u8(code)), name) << int(code);
  }
}

// 38 table entries, Unknown included.
TEST(TelemetryPacketType, EveryByteConverts) {
  check_all_bytes<TelemetryPacketType>(telemetry_packet_type_from_u8, 38);
}

// Unlike TofPacketType, the text wraps the name as <TelemetryPacketType: name>. Codes 1, 7 and 254
// are undefined and read as Unknown, while 255 is AnyTrackerHK.
TEST(TelemetryPacketType, ConversionAndText) {
  struct Case {
    uint8_t code;
    TelemetryPacketType value;
    std::string_view text;
  };
  for (auto c : {Case{0, TelemetryPacketType::Unknown, "<TelemetryPacketType: Unknown>"},
                 Case{1, TelemetryPacketType::Unknown, "<TelemetryPacketType: Unknown>"},
                 Case{7, TelemetryPacketType::Unknown, "<TelemetryPacketType: Unknown>"},
                 Case{254, TelemetryPacketType::Unknown, "<TelemetryPacketType: Unknown>"},
                 Case{255, TelemetryPacketType::AnyTrackerHK, "<TelemetryPacketType: AnyTrackerHK>"},
                 Case{191, TelemetryPacketType::NoZelkTriggerEvent, "<TelemetryPacketType: NoZelkTriggerEvent>"},
                 Case{100, TelemetryPacketType::LabJackHK, "<TelemetryPacketType: LabJackHK>"},
                 Case{101, TelemetryPacketType::LabjackSettings, "<TelemetryPacketType: LabjackSettings>"},
                 Case{214, TelemetryPacketType::TmP214, "<TelemetryPacketType: TmP214>"}}) {
    EXPECT_EQ(telemetry_packet_type_from_u8(c.code), c.value) << int(c.code);
    EXPECT_EQ(display(c.value), c.text);
  }
}

// Entries are compared by index, so this pins the table order. AnyTrackerHK (255) sits before
// TmP214 (214), so the order is not by code.
TEST(TelemetryPacketType, TableOrderIsTheClassAttributeOrder) {
  const auto& e = EnumTraits<TelemetryPacketType>::entries;
  const std::array<std::string_view, 38> expected{
      "Unknown",          "CardHKP",          "CoolingHK",        "PDUHK",           "Tracker",
      "TrackerDAQCntr",   "GPS",              "TrkTempLeak",      "RPiHKP",          "BoringEvent",
      "RBWaveform",       "AnyTofHK",         "KmuEvtBldSettings", "KmuEvtBuilderStats", "TmP96",
      "LabJackHK",        "LabjackSettings",  "HeatHVLVSettings", "SurvivalPacket",  "KmuMonHKAddendum",
      "PacketStats",      "TeleMainSettings", "DecimationSettings", "MagHK",          "KmuMon",
      "InterestingEvent", "NoZelkTriggerEvent", "NoTofDataEvent", "Ack",             "RatePacket",
      "AnyTrackerHK",     "TmP33",            "TmP34",            "TmP37",           "TmP38",
      "TmP55",            "TmP64",            "TmP214"};
  for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].name, expected[i]) << i;
}

}  // namespace
}  // namespace tk
