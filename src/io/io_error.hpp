#pragma once
// File-system failures as values.  The kind decides which Python exception
// the binding layer raises (FileNotFoundError, PermissionError, ...); the
// text is what users see: the system's description followed by
// " (os error N)", or a plain message for failures of our own.
#include <cstdint>
#include <string>

namespace tk {

enum class IoErrorKind : uint8_t {
  NotFound,
  PermissionDenied,
  IsADirectory,
  NotADirectory,
  AlreadyExists,
  WouldBlock,
  Interrupted,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  UnexpectedEof,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_code = 0;  // errno, 0 when the failure is not the system's
  std::string message;

  // From an errno value: kind by number, text "<strerror> (os error N)".
  static IoError from_errno(int code);
  // A failure of our own with a fixed text.
  static IoError custom(IoErrorKind kind, std::string message);
  // End of file inside a read that needed more bytes.
  static IoError unexpected_eof();

  const std::string& text() const { return message; }
};

inline std::string display(const IoError& e) { return e.message; }

}  // namespace tk
