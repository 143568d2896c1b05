/*
 * Builds IoError values: errno numbers are sorted into kinds and given the system text followed by
 * the number, while custom and end-of-file failures carry code 0 and a fixed message.
 */
#include "io/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "util/format.hpp"

namespace tk {

namespace {
// Any errno not listed here, ENOSPC for example, becomes Other.
IoErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINTR: return IoErrorKind::Interrupted;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case EPIPE: return IoErrorKind::BrokenPipe;
    default: return IoErrorKind::Other;
  }
}

// strerror_r comes in two flavours; both are handled by overload.
[[maybe_unused]] const char* pick(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
// The GNU form returns a char* that may point to a static text instead of buf; the XSI form
// returns an int, and a non-zero result falls back to "Unknown error".
[[maybe_unused]] const char* pick(const char* s, const char*) { return s; }
}  // namespace

IoError IoError::from_errno(int code) {
  char buf[256] = {0};
  const char* text = pick(strerror_r(code, buf, sizeof buf), buf);
  // On Linux, for example, ENOENT gives "No such file or directory (os error 2)" with kind
  // NotFound.
  return IoError{kind_of(code), code, tk::format("{} (os error {})", std::string_view(text), code)};
}

IoError IoError::custom(IoErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

IoError IoError::unexpected_eof() { return IoError{IoErrorKind::UnexpectedEof, 0, "failed to fill whole buffer"}; }

}  // namespace tk
