#pragma once
// Commands to the TOF flight software: a one-byte code and a short payload
// whose meaning the code fixes, broadcast inside a TofPacket of type
// TofCommand; and the builders of the commands operators send.
//
// Byte form (little-endian), 6 + N bytes:
//   AA AA | code | N | payload (N bytes) | 55 55
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"
#include "util/enum_table.hpp"

namespace tk {

enum class TofCommandCode : uint8_t {
  Unknown = 0,
  Ping = 1,
  Moni = 2,
  Kill = 4,
  ResetConfigWDefault = 5,
  SubmitConfig = 6,
  SetDataPublisherConfig = 20,
  SetLTBThresholds = 21,
  SetMTConfig = 22,
  SetTofRunConfig = 23,
  SetTofRBConfig = 24,
  SetAnalysisEngineConfig = 27,
  SetPreampBias = 28,
  SetTOFEventBuilderConfig = 29,
  DataRunStop = 30,
  DataRunStart = 31,
  StartValidationRun = 32,
  GetFullWaveforms = 41,
  UnspoolEventCache = 44,
  RBCalibration = 53,
  RestartSorvexRBClients = 60,
  Listen = 70,
  Staging = 71,
  Lock = 80,
  Unlock = 81,
  SendTofEvents = 90,
  NoSendTofEvents = 91,
  SendRBWaveforms = 92,
  NoSendRBWaveforms = 93,
  SetRBChannelMask = 99,
  ShutdownRB = 100,
  ChangeNextRunConfig = 101,
  ShutdownRAT = 102,
  ShutdownRATPair = 103,
  ShutdownCPU = 104,
  UploadConfig = 105,
  UploadConfigDiff = 106,
  RunScriptAlfa = 107,
  RunScriptBravo = 108,
  RunScriptCharlie = 109,
  RunScriptWhiskey = 110,
  RunScriptTango = 111,
  RunScriptFoxtrott = 112,
  RequestSorvexSettings = 113,
};

template <>
struct EnumTraits<TofCommandCode> {
  using C = TofCommandCode;
  static constexpr std::string_view class_name = "TofCommandCode";
  static constexpr C fallback = C::Unknown;
  static constexpr std::array<EnumEntry<C>, 44> entries{{
      {"Unknown", C::Unknown},
      {"Ping", C::Ping},
      {"Moni", C::Moni},
      {"Kill", C::Kill},
      {"ResetConfigWDefault", C::ResetConfigWDefault},
      {"SubmitConfig", C::SubmitConfig},
      {"SetDataPublisherConfig", C::SetDataPublisherConfig},
      {"SetLTBThresholds", C::SetLTBThresholds},
      {"SetMTConfig", C::SetMTConfig},
      {"SetTofRunConfig", C::SetTofRunConfig},
      {"SetTofRBConfig", C::SetTofRBConfig},
      {"SetAnalysisEngineConfig", C::SetAnalysisEngineConfig},
      {"SetPreampBias", C::SetPreampBias},
      {"SetTOFEventBuilderConfig", C::SetTOFEventBuilderConfig},
      {"DataRunStop", C::DataRunStop},
      {"DataRunStart", C::DataRunStart},
      {"StartValidationRun", C::StartValidationRun},
      {"GetFullWaveforms", C::GetFullWaveforms},
      {"UnspoolEventCache", C::UnspoolEventCache},
      {"RBCalibration", C::RBCalibration},
      {"RestartSorvexRBClients", C::RestartSorvexRBClients},
      {"Listen", C::Listen},
      {"Staging", C::Staging},
      {"Lock", C::Lock},
      {"Unlock", C::Unlock},
      {"SendTofEvents", C::SendTofEvents},
      {"NoSendTofEvents", C::NoSendTofEvents},
      {"SendRBWaveforms", C::SendRBWaveforms},
      {"NoSendRBWaveforms", C::NoSendRBWaveforms},
      {"SetRBChannelMask", C::SetRBChannelMask},
      {"ShutdownRB", C::ShutdownRB},
      {"ChangeNextRunConfig", C::ChangeNextRunConfig},
      {"ShutdownRAT", C::ShutdownRAT},
      {"ShutdownRATPair", C::ShutdownRATPair},
      {"ShutdownCPU", C::ShutdownCPU},
      {"UploadConfig", C::UploadConfig},
      {"UploadConfigDiff", C::UploadConfigDiff},
      {"RunScriptAlfa", C::RunScriptAlfa},
      {"RunScriptBravo", C::RunScriptBravo},
      {"RunScriptCharlie", C::RunScriptCharlie},
      {"RunScriptWhiskey", C::RunScriptWhiskey},
      {"RunScriptTango", C::RunScriptTango},
      {"RunScriptFoxtrott", C::RunScriptFoxtrott},
      {"RequestSorvexSettings", C::RequestSorvexSettings},
  }};
};

// "<TofCommandCode: " + name + ">".
std::string display(TofCommandCode c);

struct TofCommand {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 0;  // variable size
  static constexpr size_t MAX_PAYLOAD = 255;  // its length travels in one byte
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::TofCommand;

  TofCommandCode command_code = TofCommandCode::Unknown;
  Bytes payload;

  // Decodes one command whose head stands exactly at `pos` (no search);
  // `pos` ends just past the tail.
  static Result<TofCommand> from_bytestream(ByteView stream, size_t& pos);
  // The byte form; a payload over 255 bytes cannot be represented and is
  // refused with StreamTooLong.
  Result<Bytes> to_bytestream() const;
  // A defined code (Unknown included) and 0-255 random payload bytes.
  static TofCommand from_random();

  bool operator==(const TofCommand&) const = default;
};

std::string display(const TofCommand& c);

// ---- builders ---------------------------------------------------------

// "RB" + the id, zero-padded to two digits at least.
std::string to_board_id_string(uint32_t rb_id);

TofCommand make_command(TofCommandCode code, Bytes payload = {});
// The two RB ids of a RAT (1-20), or nothing.
std::optional<std::array<uint8_t, 2>> rat_rbs(uint8_t rat);
// The two RATs powered by a PDU channel: nullopt-PDU / nullopt-channel are
// told apart by `pdu_known`.
struct RatPairLookup {
  bool pdu_known = false;
  std::optional<std::array<uint8_t, 2>> rats;
};
RatPairLookup pdu_rat_pair(uint8_t pdu, uint8_t channel);

// Logged lookups: a command, or nothing after the error line.
std::optional<TofCommand> shutdown_rat(uint8_t rat);
std::optional<TofCommand> shutdown_ratpair(uint8_t pdu, uint8_t pduchannel);
// Refused (text) when more ids are given than a payload can carry.
Result<TofCommand, std::string> restart_sorvexrb(const std::vector<uint8_t>& rbs);

// Failure of the settings-change builder: a file could not be read, or the
// compressed diff does not fit a command.
struct SettingsDiffError {
  bool too_long = false;
  IoError io;
};
inline constexpr size_t MAX_SETTINGS_DIFF = 240;
Result<TofCommand, SettingsDiffError> apply_settings_diff(const std::string& default_path,
                                                          const std::string& modified_path);

}  // namespace tk
