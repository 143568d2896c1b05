#pragma once
// How the library's error kinds become Python exceptions: one table of
// (exception class, message prefix) per kind of operation.
#include <string>
#include <string_view>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "python/core.hpp"

namespace tk::py {

// The kinds of failing operation and how each reaches Python.
enum class Err : uint8_t {
  Value,              // ValueError, the display text alone
  Deserialize,        // ValueError "Unable to deserialize bytestream! " + text
  UnpackTofPacket,    // OSError "Unable to unpack TofPacket! " + text
  TofPacketFromBytes, // OSError "Unable to TofPacket from bytestream! " + text
  IO,                 // OSError, the display text alone
  Key,                // KeyError, the display text alone
  Runtime,            // RuntimeError, the display text alone
  PySerialization,    // tarvik_core_py.PySerializationError "<TarvikCoreException: " + text + ">"
  PyAnalysis,         // tarvik_core_py.PyAnalysisError "<TarvikCoreException: " + text + ">"
};

// The two package exception classes, made once on first use.
PyObject* py_serialization_error_type();
PyObject* py_analysis_error_type();

[[noreturn]] void raise_error(Err how, std::string_view display_text);

// File-system failures raised as `Err::IO` take the class of their kind
// (FileNotFoundError, PermissionError, IsADirectoryError, ...; OSError for
// the rest) with the error's text; other ways apply as for any error.
[[noreturn]] void raise_error(Err how, const IoError& e);

template <class E>
[[noreturn]] void raise_error(Err how, const E& e) {
  raise_error(how, std::string_view(display(e)));
}

}  // namespace tk::py
