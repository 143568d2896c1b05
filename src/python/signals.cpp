#include "python/signals.hpp"

#include "interrupt.hpp"
#include "python/core.hpp"

namespace tk::py {

namespace {

// Runs the handlers of the signals that arrived (only the main thread runs
// them; elsewhere nothing happens).  A handler that raises leaves its
// exception set: the core's call then fails with EINTR, and the binding
// raises the pending exception instead of an OSError (raise_error).  The
// binding holds the interpreter lock through a call into the core; taking
// it here too keeps this right should a call ever release it.
bool python_signal_raised() {
  if (!Py_IsInitialized()) return false;
  const PyGILState_STATE gil = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  PyGILState_Release(gil);
  return raised;
}

}  // namespace

void install_interrupt_check() { set_interrupt_check(&python_signal_raised); }

}  // namespace tk::py
