/*
 * Forwards library log records to Python's logging module. install_logging_bridge caches
 * logging.getLogger and registers the sink. The sink's enabled and write callbacks map each target
 * to a cached logger and each level to a Python level number. Both callbacks save and restore any
 * pending Python exception and swallow their own errors.
 */
#include "python/logging.hpp"

#include <map>
#include <string>

#include "log.hpp"
#include "python/core.hpp"

namespace tk::py {

namespace {

PyObject* g_get_logger = nullptr;  // logging.getLogger

// The numbers are logging's ERROR, WARNING, INFO and DEBUG values; any other level logs as DEBUG.
int python_level(log::Level l) {
  switch (l) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    default: return 10;
  }
}

// Per target: the Python logger and, per level, whether it is enabled; both
// looked up once and kept for the life of the process.
struct LoggerEntry {
  PyObject* logger = nullptr;
  // Indexed by the level's value minus one; -1 means Python has not been asked yet, otherwise it
  // holds 0 or 1 from isEnabledFor.
  signed char enabled[5] = {-1, -1, -1, -1, -1};
};

std::map<std::string, LoggerEntry, std::less<>>& loggers() {
  // Allocated and never freed, so it stays usable while statics are being destroyed at exit;
  // std::less<> lets string_view keys look it up.
  static auto* m = new std::map<std::string, LoggerEntry, std::less<>>();
  return *m;
}

LoggerEntry* entry_for(std::string_view target) {
  auto& m = loggers();
  auto it = m.find(target);
  if (it != m.end()) return &it->second;
  std::string name;
  name.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    // Each "::" becomes "." so nested targets map onto the logger hierarchy: "tk::io" becomes
    // logger "tk.io". The cache stays keyed by the original target.
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      name.push_back('.');
      ++i;
    } else {
      name.push_back(target[i]);
    }
  }
  PyObject* logger = PyObject_CallFunction(g_get_logger, "s#", name.data(), Py_ssize_t(name.size()));
  // A failed lookup is not cached, so the next call for this target tries again.
  if (logger == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  auto [pos, _] = m.emplace(std::string(target), LoggerEntry{logger});
  return &pos->second;
}

bool sink_enabled(log::Level level, std::string_view target) {
  if (!Py_IsInitialized()) return false;
  SavedError saved;
  LoggerEntry* e = entry_for(target);
  if (e == nullptr) return false;
  int idx = int(level) - 1;
  // Only the first query per level calls into Python; later calls reuse the stored answer.
  if (e->enabled[idx] < 0) {
    PyObject* r = PyObject_CallMethod(e->logger, "isEnabledFor", "i", python_level(level));
    if (r == nullptr) {
      PyErr_Clear();
      return false;
    }
    e->enabled[idx] = PyObject_IsTrue(r) == 1 ? 1 : 0;
    Py_DECREF(r);
  }
  return e->enabled[idx] == 1;
}

void sink_write(log::Level level, std::string_view target, std::string_view message) {
  if (!Py_IsInitialized()) return;
  SavedError saved;  // a pending exception survives a forwarded record
  LoggerEntry* e = entry_for(target);
  if (e == nullptr) return;
  // The text is the message itself, with no format arguments: a "%" in it
  // is never interpreted.
  PyObject* msg = PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "replace");
  if (msg == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* r = PyObject_CallMethod(e->logger, "log", "iO", python_level(level), msg);
  Py_DECREF(msg);
  if (r == nullptr)
    PyErr_Clear();
  else
    Py_DECREF(r);
}

const log::Sink kSink{&sink_enabled, &sink_write};

}  // namespace

void install_logging_bridge() {
  if (g_get_logger != nullptr) return;
  PyObject* logging = PyImport_ImportModule("logging");
  if (logging == nullptr) {
    PyErr_Clear();
    throw InternalError("Failed to initialize python logging");
  }
  g_get_logger = PyObject_GetAttrString(logging, "getLogger");
  Py_DECREF(logging);
  if (g_get_logger == nullptr) {
    PyErr_Clear();
    throw InternalError("Failed to initialize python logging");
  }
  log::set_sink(&kSink);
}

}  // namespace tk::py
