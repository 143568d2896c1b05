"""A child interpreter whose writes beyond a file-size limit fail with EFBIG,
as a full disk would refuse them (the signal that would end it is ignored)."""
import subprocess
import sys
import textwrap


def run_under_file_size_limit(limit, code, setup=""):
    """Runs `setup`, then sets the limit to `limit` bytes and runs `code`;
    both see the module as `tc`.  Returns the finished process (output
    captured as text)."""
    script = (
        "import resource, signal, struct, sys\n"
        f"sys.path[:0] = {sys.path!r}\n"
        "import tarvik_core as tc\n"
        + textwrap.dedent(setup)
        + "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        + f"resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))\n"
        + textwrap.dedent(code)
    )
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
