#pragma once
// Whether a blocking call that a signal interrupted should give up.  A
// write to a pipe whose reader never reads, or an open that waits for a
// pipe's other end, only ends through a signal; the core cannot tell on its
// own whether the program wants that signal to end the call.  The embedding
// layer installs a check that runs the program's signal handlers and says
// whether one of them asked to stop (the Python module: a handler raised,
// for instance KeyboardInterrupt on Ctrl-C, and that exception is pending).
// Without a check every interrupted call is simply retried.
namespace tk {

// Returns true when the interrupted call should stop; called on the thread
// of the interrupted call, after EINTR or a write cut short by a signal.
using InterruptCheck = bool (*)();

// Installs (or, with nullptr, removes) the process-wide check.
void set_interrupt_check(InterruptCheck check);

// Asks the installed check; false without one.
bool interrupt_requested();

}  // namespace tk
