#pragma once
// Runs `body` in a child process and returns the code it exits with (what
// `body` returns), or -1 when the child could not be made or did not exit
// normally.  What a test sets up in the child (another user, a limit, a
// mount namespace, a filter) stays there.
#include <sys/wait.h>
#include <unistd.h>

namespace tk::testing {

template <class Body>
int exit_code_in_child(Body&& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tk::testing
