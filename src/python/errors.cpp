/*
 * Turns library error kinds into raised Python exceptions. Each Err value indexes a row giving a
 * getter for the exception class and the text placed around the message. The two package exception
 * classes are made lazily. I/O errors pick an OSError subclass by kind and carry their OS code.
 * Every raise_error ends by throwing PyError or PyErrorSet for the binding boundary to convert.
 */
#include "python/errors.hpp"

namespace tk::py {

namespace {

PyObject* make_exception_type(PyObject*& cell, const char* qualified_name) {
  // The class is made only once. A failure clears the Python error and throws InternalError, and
  // the null cell lets a later call try again.
  if (cell == nullptr) {
    PyObject* t = PyErr_NewException(qualified_name, PyExc_Exception, nullptr);
    if (t == nullptr) {
      PyErr_Clear();
      throw InternalError("Failed to initialize new exception type.");
    }
    cell = t;  // kept for the life of the process
  }
  return cell;
}

struct Way {
  // This is a getter rather than a class pointer because the package classes exist only after
  // their first call.
  PyObject* (*type)();
  std::string_view prefix;
  std::string_view suffix;
};

PyObject* value_error() { return PyExc_ValueError; }
PyObject* os_error() { return PyExc_OSError; }
PyObject* key_error() { return PyExc_KeyError; }
PyObject* runtime_error() { return PyExc_RuntimeError; }

// Indexed by Err.
const Way kWays[] = {
    {value_error, "", ""},
    {value_error, "Unable to deserialize bytestream! ", ""},
    {os_error, "Unable to unpack TofPacket! ", ""},
    {os_error, "Unable to TofPacket from bytestream! ", ""},
    {os_error, "", ""},
    {key_error, "", ""},
    {runtime_error, "", ""},
    {py_serialization_error_type, "<TarvikCoreException: ", ">"},
    {py_analysis_error_type, "<TarvikCoreException: ", ">"},
};

}  // namespace

PyObject* py_serialization_error_type() {
  static PyObject* cell = nullptr;
  return make_exception_type(cell, "tarvik_core_py.PySerializationError");
}

PyObject* py_analysis_error_type() {
  static PyObject* cell = nullptr;
  return make_exception_type(cell, "tarvik_core_py.PyAnalysisError");
}

void raise_error(Err how, std::string_view display_text) {
  // A call that failed because a signal handler raised (KeyboardInterrupt
  // on Ctrl-C): that exception is the one to see.
  if (PyErr_Occurred() != nullptr) throw PyErrorSet{};
  // Err's values must match the order of the kWays rows; for example, Err::Deserialize picks
  // ValueError with the message "Unable to deserialize bytestream! " followed by the text.
  const Way& w = kWays[static_cast<size_t>(how)];
  std::string msg;
  msg.reserve(w.prefix.size() + display_text.size() + w.suffix.size());
  msg.append(w.prefix).append(display_text).append(w.suffix);
  raise(w.type(), std::move(msg));
}

void raise_error(Err how, const IoError& e) {
  if (PyErr_Occurred() != nullptr) throw PyErrorSet{};  // as above
  // Any other way treats the I/O error as plain text, and that call never returns.
  if (how != Err::IO) raise_error(how, std::string_view(e.text()));
  PyObject* type = PyExc_OSError;
  switch (e.kind) {
    case IoErrorKind::NotFound: type = PyExc_FileNotFoundError; break;
    case IoErrorKind::PermissionDenied: type = PyExc_PermissionError; break;
    case IoErrorKind::IsADirectory: type = PyExc_IsADirectoryError; break;
    case IoErrorKind::NotADirectory: type = PyExc_NotADirectoryError; break;
    case IoErrorKind::AlreadyExists: type = PyExc_FileExistsError; break;
    case IoErrorKind::WouldBlock: type = PyExc_BlockingIOError; break;
    case IoErrorKind::Interrupted: type = PyExc_InterruptedError; break;
    case IoErrorKind::ConnectionRefused: type = PyExc_ConnectionRefusedError; break;
    case IoErrorKind::ConnectionReset: type = PyExc_ConnectionResetError; break;
    case IoErrorKind::ConnectionAborted: type = PyExc_ConnectionAbortedError; break;
    case IoErrorKind::BrokenPipe: type = PyExc_BrokenPipeError; break;
    default: break;
  }
  // For example, a NotFound error with os_code 2 raises FileNotFoundError, and restore sets its
  // errno attribute to 2.
  throw PyError{type, e.text(), {}, e.os_code};
}

}  // namespace tk::py
