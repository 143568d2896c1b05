#pragma once
// Lets Ctrl-C end a blocking call of the core: after a signal interrupted
// one, Python's signal handlers run, and an exception one of them raises
// (KeyboardInterrupt) ends the call and is raised from it.
namespace tk::py {
// Installs the core's interrupt check (tk::set_interrupt_check), once.
void install_interrupt_check();
}  // namespace tk::py
