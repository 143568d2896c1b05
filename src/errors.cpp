/*
 * Turns each error enumeration into text. debug looks up the enum's byte in a table of variant
 * names for its kind, and display wraps that name in a framed "<Kind : name>" string. The tables
 * are indexed directly by the underlying byte, so each lists its names in code order starting at
 * 0. to_master_trigger_error reduces a foreign error to FailedOperation after logging its display
 * text.
 */
#include "errors.hpp"

#include <array>

#include "log.hpp"

namespace tk {

namespace {
// This lookup checks its bounds: a code past the table yields "Unknown" instead of reading out of
// range. For example, byte 20 against the 17 serialization names gives "Unknown".
template <size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, uint8_t code) {
  return code < N ? names[code] : std::string_view("Unknown");
}

// Position i holds the name of code i, so an enumerator added to SerializationError has to be
// appended here in the matching slot.
constexpr std::array<std::string_view, 17> kSerialization{
    "TailInvalid",    "HeadInvalid",         "TrackerDelimiterInvalid", "TofDelimiterInvalid",
    "StreamTooShort", "StreamTooLong",       "ValueNotFound",           "EventFragment",
    "UnknownPayload", "IncorrectPacketType", "WrongByteSize",           "JsonDecodingError",
    "TomlDecodingError", "Disconnected",     "ObjectNotFound",          "UnsupportedVersion",
    "WrongProtocolVersion"};
constexpr std::array<std::string_view, 4> kAnalysis{"MissingChannel", "NoChannel9", "InputBroken",
                                                    "DataMangling"};
constexpr std::array<std::string_view, 7> kWaveform{
    "TimeIndexOutOfBounds", "TimesTooSmall",        "NegativeLowerBound", "OutOfRangeUpperBound",
    "OutOfRangeLowerBound", "DidNotCrossThreshold", "TooSpiky"};
constexpr std::array<std::string_view, 5> kCalibration{
    "EmptyInputData", "CanNotConnectToMyOwnZMQSocket", "CalibrationFailed", "WrongBoardId",
    "IncompatibleFlightCalibrations"};
constexpr std::array<std::string_view, 7> kIPBus{
    "DecodingFailed",    "InvalidTransactionID", "InvalidPacketID", "NotAStatusPacket",
    "ConnectionTimeout", "UdpSendFailed",        "UdpReceiveFailed"};
// Code 0 is itself named Unknown. For this kind, a zero byte and an out-of-range byte therefore
// give the same debug text.
constexpr std::array<std::string_view, 11> kMasterTrigger{
    "Unknown",          "EventQueueEmpty",        "MaskTooLarge",
    "BrokenPackage",    "DAQNotAvailable",        "PackageFormatIncorrect",
    "PackageHeaderIncorrect", "PackageFooterIncorrect", "FailedOperation",
    "UdpTimeOut",       "DataTooShort"};
// ChannelError has debug text only; no display overload is built from this table.
constexpr std::array<std::string_view, 2> kChannel{"IneligibleChannelLabel", "NoChannel9Data"};

// The opening text already carries the '<', the kind name and the separator, so only the closing
// '>' is added here.
std::string framed(std::string_view open, std::string_view name) {
  std::string s(open);
  s.append(name);
  s.push_back('>');
  return s;
}
}  // namespace

std::string_view debug(SerializationError e) { return pick(kSerialization, uint8_t(e)); }
std::string_view debug(AnalysisError e) { return pick(kAnalysis, uint8_t(e)); }
std::string_view debug(WaveformError e) { return pick(kWaveform, uint8_t(e)); }
std::string_view debug(CalibrationError e) { return pick(kCalibration, uint8_t(e)); }
std::string_view debug(IPBusError e) { return pick(kIPBus, uint8_t(e)); }
std::string_view debug(MasterTriggerError e) { return pick(kMasterTrigger, uint8_t(e)); }
std::string_view debug(ChannelError e) { return pick(kChannel, uint8_t(e)); }

std::string display(SerializationError e) {
  // The display text has always spelled this variant without the second 'o';
  // logs and callers match on it, so it stays.
  std::string_view name =
      e == SerializationError::WrongProtocolVersion ? std::string_view("WrongProtoclVersion") : debug(e);
  return framed("<SerializationError : ", name);
}
std::string display(AnalysisError e) { return framed("<AnalysisError : ", debug(e)); }
// WaveformError and IPBusError use ": " without the space before the colon that the other kinds
// have, giving for example "<WaveformError: TooSpiky>".
std::string display(WaveformError e) { return framed("<WaveformError: ", debug(e)); }
std::string display(CalibrationError e) { return framed("<CalibrationError : ", debug(e)); }
std::string display(IPBusError e) { return framed("<IPBusError: ", debug(e)); }
// The variant name is wrapped in double quotes, giving for example "<MasterTriggerError :
// \"UdpTimeOut\">".
std::string display(MasterTriggerError e) {
  std::string quoted = "\"";
  quoted.append(debug(e));
  quoted.push_back('"');
  return framed("<MasterTriggerError : ", quoted);
}

// The text is used only for the message logged under the tarvik_core::errors target. It is never
// parsed, so the returned value never depends on it.
MasterTriggerError to_master_trigger_error(std::string_view other_display) {
  log::error("tarvik_core::errors",
             "Converting {} to MasterTriggerError! Exact error type might be incorrect!", other_display);
  return MasterTriggerError::FailedOperation;
}

}  // namespace tk
