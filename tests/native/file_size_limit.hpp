#pragma once
// Runs `body` in a child process whose writes beyond `limit` bytes of file
// size fail with EFBIG, as a full disk would refuse them (the SIGXFSZ that
// would end the child is ignored).  The child exits with what `body`
// returns; the result is that exit code, or -1 when the child could not be
// made or did not exit normally.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tk::testing {

template <class Body>
int exit_code_under_file_size_limit(rlim_t limit, Body&& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tk::testing
