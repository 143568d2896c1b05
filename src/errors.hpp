#pragma once
// The error kinds of the library.  Every expected failure is one of these
// values, returned instead of a result (std::expected); none carries data.
// `display` gives the kind's framed text, `debug` the bare variant name.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tk {

enum class SerializationError : uint8_t {
  TailInvalid = 0,
  HeadInvalid = 1,
  TrackerDelimiterInvalid = 2,
  TofDelimiterInvalid = 3,
  StreamTooShort = 4,
  StreamTooLong = 5,
  ValueNotFound = 6,
  EventFragment = 7,
  UnknownPayload = 8,
  IncorrectPacketType = 9,
  WrongByteSize = 10,
  JsonDecodingError = 11,
  TomlDecodingError = 12,
  Disconnected = 13,
  ObjectNotFound = 14,
  UnsupportedVersion = 15,
  WrongProtocolVersion = 16,
};

enum class AnalysisError : uint8_t { MissingChannel = 0, NoChannel9 = 1, InputBroken = 2, DataMangling = 3 };

enum class WaveformError : uint8_t {
  TimeIndexOutOfBounds = 0,
  TimesTooSmall = 1,
  NegativeLowerBound = 2,
  OutOfRangeUpperBound = 3,
  OutOfRangeLowerBound = 4,
  DidNotCrossThreshold = 5,
  TooSpiky = 6,
};

enum class CalibrationError : uint8_t {
  EmptyInputData = 0,
  CanNotConnectToMyOwnZMQSocket = 1,
  CalibrationFailed = 2,
  WrongBoardId = 3,
  IncompatibleFlightCalibrations = 4,
};

enum class IPBusError : uint8_t {
  DecodingFailed = 0,
  InvalidTransactionID = 1,
  InvalidPacketID = 2,
  NotAStatusPacket = 3,
  ConnectionTimeout = 4,
  UdpSendFailed = 5,
  UdpReceiveFailed = 6,
};

enum class MasterTriggerError : uint8_t {
  Unknown = 0,
  EventQueueEmpty = 1,
  MaskTooLarge = 2,
  BrokenPackage = 3,
  DAQNotAvailable = 4,
  PackageFormatIncorrect = 5,
  PackageHeaderIncorrect = 6,
  PackageFooterIncorrect = 7,
  FailedOperation = 8,
  UdpTimeOut = 9,
  DataTooShort = 10,
};

enum class ChannelError : uint8_t { IneligibleChannelLabel = 0, NoChannel9Data = 1 };

// Variant names (debug texts).
std::string_view debug(SerializationError e);
std::string_view debug(AnalysisError e);
std::string_view debug(WaveformError e);
std::string_view debug(CalibrationError e);
std::string_view debug(IPBusError e);
std::string_view debug(MasterTriggerError e);
std::string_view debug(ChannelError e);

// Display texts, e.g. "<SerializationError : StreamTooShort>".
std::string display(SerializationError e);
std::string display(AnalysisError e);
std::string display(WaveformError e);
std::string display(CalibrationError e);
std::string display(IPBusError e);
std::string display(MasterTriggerError e);

// Any other error reaching the master trigger code becomes FailedOperation;
// the original's display text survives only in the error log line.
MasterTriggerError to_master_trigger_error(std::string_view other_display);
template <class E>
MasterTriggerError to_master_trigger_error(E other) {
  return to_master_trigger_error(std::string_view(display(other)));
}
inline MasterTriggerError to_master_trigger_error(MasterTriggerError e) { return e; }

// A broken invariant (for example inconsistent database contents): ends the
// operation; at the Python boundary it becomes the binding layer's
// internal-error exception carrying `message`.
struct InternalError {
  std::string message;
};

template <class T, class E = SerializationError>
using Result = std::expected<T, E>;
using std::unexpected;

}  // namespace tk
