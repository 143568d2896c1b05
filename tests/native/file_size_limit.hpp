#pragma once
// Runs `body` in a child process whose writes beyond `limit` bytes of file
// size fail with EFBIG, as a full disk would refuse them (the SIGXFSZ that
// would end the child is ignored).  The child exits with what `body`
// returns; the result is that exit code, or -1 when the child could not be
// made or did not exit normally.
#include <signal.h>
#include <sys/resource.h>

#include "child_process.hpp"

namespace tk::testing {

template <class Body>
int exit_code_under_file_size_limit(rlim_t limit, Body&& body) {
  return exit_code_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    return body();
  });
}

}  // namespace tk::testing
