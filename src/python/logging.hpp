#pragma once
// Forwards the library's log records to Python's `logging`.
namespace tk::py {
// Imports `logging` and installs the sink (once).  Throws InternalError
// "Failed to initialize python logging" when `logging` can't be imported.
void install_logging_bridge();
}  // namespace tk::py
