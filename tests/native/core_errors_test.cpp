// Display and debug texts of every error kind, and the conversion of other
// errors into MasterTriggerError.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.hpp"
#include "log_capture.hpp"
#include "util/format.hpp"

namespace tk {
namespace {

// Every variant's name in code order; display(e) frames it as `open` + name + ">".
template <class E>
void expect_texts(const std::vector<std::string>& names, const std::string& open, bool quoted = false) {
  // The codes are taken as 0, 1, 2, … in turn, so names must follow the enum's order. A missing or
  // extra name shifts every later check.
  for (size_t code = 0; code < names.size(); ++code) {
    const E e = static_cast<E>(code);
    EXPECT_EQ(debug(e), names[code]) << "code " << code;
    // Kinds without a display text, such as ChannelError, are checked through debug only.
    if constexpr (HasDisplay<E>) {
      // quoted wraps the name in double quotes inside the frame, as MasterTriggerError displays
      // it.
      const std::string name = quoted ? "\"" + names[code] + "\"" : names[code];
      EXPECT_EQ(display(e), open + name + ">") << "code " << code;
    }
  }
}

TEST(ErrorTexts, Serialization) {
  const std::vector<std::string> names{
      "TailInvalid",       "HeadInvalid",       "TrackerDelimiterInvalid", "TofDelimiterInvalid",
      "StreamTooShort",    "StreamTooLong",     "ValueNotFound",           "EventFragment",
      "UnknownPayload",    "IncorrectPacketType", "WrongByteSize",         "JsonDecodingError",
      "TomlDecodingError", "Disconnected",      "ObjectNotFound",          "UnsupportedVersion"};
  // Only codes 0 to 15 go through the table. Code 16 is checked by hand below, because its display
  // text is not its debug name.
  expect_texts<SerializationError>(names, "<SerializationError : ");
  // Variant 16 is displayed with its historical spelling.
  EXPECT_EQ(debug(SerializationError::WrongProtocolVersion), "WrongProtocolVersion");
  EXPECT_EQ(display(SerializationError::WrongProtocolVersion), "<SerializationError : WrongProtoclVersion>");
  EXPECT_EQ(uint8_t(SerializationError::WrongProtocolVersion), 16);
  EXPECT_EQ(display(SerializationError::StreamTooShort), "<SerializationError : StreamTooShort>");
  EXPECT_EQ(display(SerializationError::StreamTooLong), "<SerializationError : StreamTooLong>");
}

TEST(ErrorTexts, Analysis) {
  expect_texts<AnalysisError>({"MissingChannel", "NoChannel9", "InputBroken", "DataMangling"}, "<AnalysisError : ");
}

TEST(ErrorTexts, WaveformHasNoBlankBeforeColon) {
  expect_texts<WaveformError>({"TimeIndexOutOfBounds", "TimesTooSmall", "NegativeLowerBound", "OutOfRangeUpperBound",
                               "OutOfRangeLowerBound", "DidNotCrossThreshold", "TooSpiky"},
                              "<WaveformError: ");
}

TEST(ErrorTexts, Calibration) {
  expect_texts<CalibrationError>({"EmptyInputData", "CanNotConnectToMyOwnZMQSocket", "CalibrationFailed",
                                  "WrongBoardId", "IncompatibleFlightCalibrations"},
                                 "<CalibrationError : ");
}

TEST(ErrorTexts, IPBusHasNoBlankBeforeColon) {
  expect_texts<IPBusError>({"DecodingFailed", "InvalidTransactionID", "InvalidPacketID", "NotAStatusPacket",
                            "ConnectionTimeout", "UdpSendFailed", "UdpReceiveFailed"},
                           "<IPBusError: ");
}

TEST(ErrorTexts, MasterTriggerNameIsAJsonString) {
  expect_texts<MasterTriggerError>({"Unknown", "EventQueueEmpty", "MaskTooLarge", "BrokenPackage", "DAQNotAvailable",
                                    "PackageFormatIncorrect", "PackageHeaderIncorrect", "PackageFooterIncorrect",
                                    "FailedOperation", "UdpTimeOut", "DataTooShort"},
                                   "<MasterTriggerError : ", /*quoted=*/true);
  EXPECT_EQ(display(MasterTriggerError::DataTooShort), "<MasterTriggerError : \"DataTooShort\">");
}

TEST(ErrorTexts, ChannelHasOnlyDebug) {
  static_assert(!HasDisplay<ChannelError>);
  expect_texts<ChannelError>({"IneligibleChannelLabel", "NoChannel9Data"}, "");
}

TEST(ErrorTexts, FormatUsesDisplayText) {
  EXPECT_EQ(tk::format("Unable to deserialize bytestream! {}", SerializationError::WrongByteSize),
            "Unable to deserialize bytestream! <SerializationError : WrongByteSize>");
}

struct ConversionCase {
  const char* name;
  MasterTriggerError (*convert)();
  std::string logged;  // empty: nothing logged
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class ToMasterTriggerError : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ToMasterTriggerError, IsFailedOperationWithLogLine) {
  const auto& c = GetParam();
  testing::LogCapture logs;
  const MasterTriggerError converted = c.convert();
  // When nothing should be logged, the converted value is not checked here; the separate
  // UdpTimeOut test covers it.
  if (c.logged.empty()) {
    EXPECT_TRUE(logs.all().empty());
    return;
  }
  EXPECT_EQ(converted, MasterTriggerError::FailedOperation);
  // Exactly one record: level Error, target tarvik_core::errors, and a message that quotes the
  // source error's display text, or the plain text for a string.
  EXPECT_EQ(logs.all(), (std::vector<testing::LogRecord>{{log::Level::Error, "tarvik_core::errors", c.logged}}));
}

// Test names come from each case's name field through the last lambda.
INSTANTIATE_TEST_SUITE_P(
    Errors, ToMasterTriggerError,
    ::testing::Values(
        ConversionCase{"ipbus", [] { return to_master_trigger_error(IPBusError::UdpReceiveFailed); },
                       "Converting <IPBusError: UdpReceiveFailed> to MasterTriggerError! Exact error type might be "
                       "incorrect!"},
        ConversionCase{"serialization",
                       [] { return to_master_trigger_error(SerializationError::WrongProtocolVersion); },
                       "Converting <SerializationError : WrongProtoclVersion> to MasterTriggerError! Exact error "
                       "type might be incorrect!"},
        ConversionCase{"other_text", [] { return to_master_trigger_error(std::string_view("socket closed")); },
                       "Converting socket closed to MasterTriggerError! Exact error type might be incorrect!"},
        // A MasterTriggerError stays what it is.
        ConversionCase{"itself", [] { return to_master_trigger_error(MasterTriggerError::UdpTimeOut); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the value that the parameterized case skips for a MasterTriggerError passed in.
TEST(ToMasterTriggerErrorKeepsOwnKind, UdpTimeOut) {
  EXPECT_EQ(to_master_trigger_error(MasterTriggerError::UdpTimeOut), MasterTriggerError::UdpTimeOut);
}

}  // namespace
}  // namespace tk
