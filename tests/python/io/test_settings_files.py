import errno
import fcntl
import gzip
import io
import logging
import os
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import textwrap

import pytest

from file_size_limit import run_under_file_size_limit

HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF])


@pytest.fixture
def files(tmp_path):
    def write(name, content):
        p = tmp_path / name
        p.write_bytes(content if isinstance(content, bytes) else content.encode())
        return str(p)

    return write


@pytest.mark.parametrize("content", [b"", b"[mtb]\nrate = 10\n", bytes(range(256)) * 5])
def test_compress_round_trip(tc, files, tmp_path, content):
    z = tc.io.compress_toml(files("in.toml", content))
    assert isinstance(z, bytes) and z[:10] == HEADER
    assert gzip.decompress(z) == content
    if not content:
        assert len(z) == 20
    for form in (z, bytearray(z), list(z)):
        out = tmp_path / "out.toml"
        assert tc.io.decompress_toml(form, str(out)) is None
        assert out.read_bytes() == content
    out = tmp_path / "kw.toml"
    tc.io.decompress_toml(compressed_data=z, output_path=str(out))
    assert out.read_bytes() == content


def test_decompress_failures(tc, tmp_path):
    out = tmp_path / "out.toml"
    out.write_text("previous")
    with pytest.raises(OSError, match="^invalid gzip header$") as e:
        tc.io.decompress_toml(b"not a gzip stream", str(out))
    assert type(e.value) is OSError
    # The old file stays byte for byte; no temporary file is left beside it.
    assert out.read_bytes() == b"previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.toml"]
    for bad_arg in ("not bytes", [256]):
        with pytest.raises((TypeError, OverflowError)) as e:
            tc.io.decompress_toml(bad_arg, str(out))
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        tc.io.decompress_toml("abc", str(out))
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        tc.io.apply_diff_to_file("abc", str(out))


def test_os_error_classes(tc, files, tmp_path):
    with pytest.raises(FileNotFoundError, match=r"^No such file or directory \(os error 2\)$") as e:
        tc.io.compress_toml(str(tmp_path / "missing.toml"))
    # The system's error number, as Python's own OSErrors carry it.
    assert e.value.errno == errno.ENOENT
    with pytest.raises(IsADirectoryError):
        tc.io.compress_toml(str(tmp_path))
    with pytest.raises(IsADirectoryError):
        tc.io.decompress_toml(gzip.compress(b""), str(tmp_path))
    with pytest.raises(FileNotFoundError):
        tc.io.decompress_toml(gzip.compress(b""), str(tmp_path / "no" / "dir.toml"))
    good = files("good.toml", "a\n")
    with pytest.raises(OSError, match="^stream did not contain valid UTF-8$"):
        tc.io.create_compressed_diff(files("bad.toml", b"\xff\n"), good)
    with pytest.raises(FileNotFoundError):
        tc.io.create_compressed_diff(good, str(tmp_path / "missing.toml"))


@pytest.mark.parametrize(
    "old, new, diff",
    [
        ("a\nb\nc\n", "a\nB\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"),
        ("x", "y", "@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n\\ No newline at end of file\n"),
        ("a\n\nb\n", "a\n\nc\n", "@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n"),
        ("same\n", "same\n", ""),
    ],
)
def test_diff_texts_and_round_trip(tc, files, old, new, diff, caplog):
    z = tc.io.create_compressed_diff(files("old.toml", old), files("new.toml", new))
    assert z[:10] == HEADER
    text = gzip.decompress(z).decode()
    assert text == "--- original\n+++ modified\n" + diff
    copy = files("copy.toml", old)
    with caplog.at_level(logging.INFO, logger="tarvik_core.io"):
        assert tc.io.apply_diff_to_file(z, copy) is None
    assert open(copy, encoding="utf-8").read() == new
    assert [r.getMessage() for r in caplog.records] == ["Got patch " + text]


def test_apply_finds_shifted_hunk_and_refuses_edited_lines(tc, files, caplog):
    base = "".join(f"key{i} = {i}\n" for i in range(1, 21))
    new = base.replace("key10 = 10\n", "key10 = 99\n")
    z = tc.io.create_compressed_diff(old_path=files("a.toml", base), new_path=files("b.toml", new))
    shifted = files("shifted.toml", "# one\n# two\n" + base)
    tc.io.apply_diff_to_file(compressed_bytes=z, original_file_path=shifted)
    assert open(shifted).read() == "# one\n# two\n" + new

    edited_text = base.replace("key10 = 10\n", "key10 = 11\n")
    edited = files("edited.toml", edited_text)
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
        with pytest.raises(ValueError, match="^Unable to apply the patch error applying hunk #1$"):
            tc.io.apply_diff_to_file(z, edited)
        with pytest.raises(ValueError, match="^Unable to apply the patch! error parsing patch: ") as e:
            tc.io.apply_diff_to_file(gzip.compress(b"no diff here\n"), edited)
    assert open(edited).read() == edited_text
    msgs = [r.getMessage() for r in caplog.records]
    assert msgs[0] == "Unable to apply the patch error applying hunk #1"
    assert msgs[1] == str(e.value)


NO_END = "\\ No newline at end of file\n"


@pytest.mark.parametrize(
    "old, new",
    [
        ("a = 1\n", "a = 1"),
        ("a = 1", "a = 1\n"),
        ("a = 1", "a = 2"),
        ("a = 1\nb = 3", "a = 2\nb = 3"),
        ("a = 1\nb = 3", "a = 1\nb = 3\nc = 4\n"),
        ("a = 1\nb = 3\n", "a = 1\nb = 3\nc = 4"),
        ("".join(f"k{i} = {i}\n" for i in range(12)) + "last", "k0 = x\n" + "".join(f"k{i} = {i}\n" for i in range(1, 12))),
        ("".join(f"k{i} = {i}\n" for i in range(12)), "k0 = x\n" + "".join(f"k{i} = {i}\n" for i in range(1, 12)) + "end"),
        ("", "a = 1"),
        ("a = 1", ""),
    ],
)
def test_missing_final_line_ends_round_trip(tc, files, old, new):
    z = tc.io.create_compressed_diff(files("old.toml", old), files("new.toml", new))
    target = files("target.toml", old)
    assert tc.io.apply_diff_to_file(z, target) is None
    assert open(target, encoding="utf-8", newline="").read() == new


ORIGINAL = "a = 1\nb = 3\n"


@pytest.mark.parametrize(
    "diff, error",
    [
        # a line marked as the last of the new file, then a context line
        ("@@ -1,2 +1,2 @@\n-a = 1\n+a = 2\n" + NO_END + " b = 3\n", "error parsing patch: "),
        # the transfer cut off before the line end of the diff's last line
        ("@@ -1 +1 @@\n-a = 1\n+a = 2", "error parsing patch: "),
        # a marked line, then another hunk
        ("@@ -1 +1 @@\n-a = 1\n+a = 2\n" + NO_END + "@@ -2 +2 @@\n-b = 3\n+b = 4\n", "error parsing patch: "),
        # well formed, but the file goes on after the line that ends the new file
        ("@@ -1 +1 @@\n-a = 1\n+a = 2\n" + NO_END, "error applying hunk #1"),
    ],
)
def test_line_without_line_end_mid_file_is_refused(tc, files, caplog, diff, error):
    target = files("target.toml", ORIGINAL)
    z = gzip.compress(("--- original\n+++ modified\n" + diff).encode())
    prefix = "Unable to apply the patch! " if error.startswith("error parsing") else "Unable to apply the patch "
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
        with pytest.raises(ValueError) as e:
            tc.io.apply_diff_to_file(z, target)
    assert str(e.value).startswith(prefix + error)
    assert [r.getMessage() for r in caplog.records] == [str(e.value)]
    assert open(target, newline="").read() == ORIGINAL


def test_hunks_found_far_from_their_lines(tc, files):
    # Every hunk names a line far past the end of the file: each is found
    # where it fits, searching back from the end.
    n = 3000
    old = "".join(f"k{i} = {i}\n" for i in range(n))
    diff = "--- original\n+++ modified\n" + "".join(
        f"@@ -{10 * n + i} +{10 * n + i} @@\n-k{i} = {i}\n+k{i} = x\n" for i in range(0, n, 7))
    target = files("target.toml", old)
    tc.io.apply_diff_to_file(gzip.compress(diff.encode()), target)
    want = "".join(f"k{i} = {'x' if i % 7 == 0 else i}\n" for i in range(n))
    assert open(target).read() == want


def _apply_peak_mib(tmp_path, diff_pieces, file_pieces="()", refused=False, info=False):
    """Peak memory (MiB) that applying a diff takes in a child process, the
    decoded diff's size and the file's before.  The hunks of the diff and the
    file's text are Python expressions run in the child, each giving its bytes
    piece by piece, so that neither counts; `repeat(unit, count)` gives `unit`
    `count` times, a MiB at a time, and `numbered(fmt, start, stop)` the lines
    `fmt % i`; `chain` joins such.  The info level is off in the child, as by
    default, unless `info`: then the `tarvik_core` loggers are at the info
    level with one handler, which keeps the start of each message only.
    """
    target = tmp_path / "t.toml"
    # The peak of the child alone (its VmHWM starts anew at exec, while
    # ru_maxrss starts from the parent's size).
    script = textwrap.dedent(f"""
        import logging, sys, zlib
        from itertools import chain
        sys.path[:0] = {sys.path!r}
        import tarvik_core as tc
        class Starts(logging.Handler):
            def emit(self, record):
                starts.append(record.msg[:10])
        starts = []
        if {info!r}:
            logging.getLogger("tarvik_core").setLevel(logging.INFO)
            logging.getLogger("tarvik_core").addHandler(Starts())
        def peak_kib():
            with open("/proc/self/status") as f:
                return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
        def repeat(unit, count):
            per = (1 << 20) // max(1, len(unit))
            for _ in range(count // per):
                yield unit * per
            yield unit * (count % per)
        def numbered(fmt, start, stop):
            for j in range(start, stop, 65536):
                yield b"".join(fmt % i for i in range(j, min(stop, j + 65536)))
        file_size = 0
        with open({str(target)!r}, "wb") as f:
            for piece in {file_pieces}:
                file_size += f.write(piece)
        c = zlib.compressobj(6, zlib.DEFLATED, 31)
        head = b"--- original\\n+++ modified\\n"
        z, decoded = c.compress(head), len(head)
        for piece in {diff_pieces}:
            z += c.compress(piece)
            decoded += len(piece)
        z += c.flush()
        before = peak_kib()
        try:
            tc.io.apply_diff_to_file(z, {str(target)!r})
            assert not {refused!r}, "the diff was applied"
        except ValueError:
            if not {refused!r}:
                raise
        assert starts[:1] == (["Got patch "] if {info!r} else []), starts
        print((peak_kib() - before) / 1024, decoded, file_size)
    """)
    # Under the address sanitizer, memory let go is given back at once rather
    # than held for a while to catch late uses, so that the peak is of what
    # is in use (and the sanitizer's own eighth beside it).
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=0"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    peak, decoded, file_size = done.stdout.split()
    return float(peak), int(decoded), int(file_size), target


def test_diff_of_many_short_lines_takes_memory_in_proportion(tmp_path):
    # 10 million added empty lines: a 20 MiB diff from about 20 kB of gzip.
    # Kept as one text per line, parsing and applying it took 830 MiB; now
    # about twice its size (more under the address sanitizer).
    n = 10_000_000
    peak, _, _, target = _apply_peak_mib(tmp_path, f"chain([b'@@ -0,0 +1,{n} @@\\n'], repeat(b'+\\n', {n}))")
    assert target.stat().st_size == 10_000_000
    assert peak < 128  # MiB more at the peak


MIB = 1 << 20
LIMIT = 64 * MIB
HEAD_SIZE = len(b"--- original\n+++ modified\n")
# 13-byte hunks of the shortest kind, each fitting the next line of a file of
# empty lines: with a record of 56 bytes a hunk this took 5.6 times the diff
# (356 MiB).
TINY = (LIMIT - HEAD_SIZE) // 13
# One hunk of empty context lines over a file of as many: with a copy of the
# hunk's old lines beside the diff, 543 MiB.
EMPTY = LIMIT - HEAD_SIZE - len(b"@@ -1,%d +1,%d @@\n" % (LIMIT, LIMIT))
# A hunk of n/32 lines named at the top of a file of n different lines, found
# at its end through the index; just past a power of two the index's table of
# line texts is at its emptiest.
FAR = (1 << 21) + 1000


# A character beyond U+FFFF: a Python str that holds one takes 4 bytes for
# each of its characters.
WIDE = "\\xf0\\x9f\\x98\\x80"
TINY_HUNKS = f"repeat(b'@@ -1 +1 @@\\n\\n', {TINY})"


@pytest.mark.parametrize(
    "diff, text, lines, index, info, times",
    [
        (TINY_HUNKS, f"repeat(b'\\n', {TINY})", TINY, False, False, 2),
        (
            f"chain([b'@@ -1,{EMPTY} +1,{EMPTY} @@\\n'], repeat(b'\\n', {EMPTY}))",
            f"repeat(b'\\n', {EMPTY})",
            EMPTY,
            False,
            False,
            2,
        ),
        (
            f"chain([b'@@ -1,{FAR // 32} +1,{FAR // 32} @@\\n'], numbered(b' %d\\n', {FAR - FAR // 32}, {FAR}))",
            f"numbered(b'%d\\n', 0, {FAR})",
            FAR,
            True,
            False,
            2,
        ),
        (TINY_HUNKS, f"repeat(b'\\n', {TINY})", TINY, False, True, 4),
        # The wide character in the last line, once the rest of the message
        # was decoded a byte a character.
        (
            f"chain(repeat(b'@@ -1 +1 @@\\n\\n', {TINY - 2}), [b'@@ -1 +1 @@\\n {WIDE}\\n'])",
            f"chain(repeat(b'\\n', {TINY - 2}), [b'{WIDE}\\n'])",
            TINY - 1,
            False,
            True,
            8,
        ),
    ],
    ids=["tiny hunks", "empty lines", "far hunk", "tiny hunks, info level", "a wide character, info level"],
)
def test_diff_applied_takes_memory_as_documented(tmp_path, diff, text, lines, index, info, times):
    # Besides the file and the result: at most twice the decoded diff and 4
    # bytes per line of the file (the lines' offsets), and for a hunk searched
    # for far from its line an index of at most 45 bytes per line, as the
    # README says; with the loggers at the info level, where the "Got patch"
    # record holds the diff's text again, at most four times the decoded diff,
    # or eight times for a diff holding a character beyond U+FFFF.
    peak, decoded, file_size, target = _apply_peak_mib(tmp_path, diff, text, info=info)
    assert decoded <= LIMIT
    assert target.stat().st_size == file_size  # the hunks change no line
    if "ASAN_OPTIONS" in os.environ and times > 4:
        # Under the address sanitizer a block that shrinks is moved, so that
        # Python's decoding holds a message of 4 bytes a character twice for
        # a moment.
        times += 4
    bound = (times * decoded + (4 + 45 * index) * lines + 2 * file_size) / MIB
    assert peak < bound + 8  # MiB, a little for the allocator


def test_apply_decoding_errors_raise(tc, files, tmp_path, caplog):
    target = files("t.toml", "a\n")
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
        with pytest.raises(OSError, match="^invalid gzip header$"):
            tc.io.apply_diff_to_file(b"not a gzip stream", target)
        with pytest.raises(OSError, match="^corrupt gzip stream does not have a matching checksum$"):
            z = gzip.compress(b"--- original\n")
            tc.io.apply_diff_to_file(z[:-8] + bytes([z[-8] ^ 1]) + z[-7:], target)
        with pytest.raises(OSError, match="^stream did not contain valid UTF-8$"):
            tc.io.apply_diff_to_file(gzip.compress(b"\xff"), target)
    assert [r.getMessage() for r in caplog.records] == ["Unable to decompress the received bytes!"] * 3
    with pytest.raises(FileNotFoundError):
        tc.io.apply_diff_to_file(gzip.compress(b"--- original\n+++ modified\n"), str(tmp_path / "missing"))


def _zeros_member(n):
    """A gzip member decoding to n zero bytes, built piecewise (a few KiB)."""
    import zlib

    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    block = bytes(1 << 20)
    body = b""
    left = n
    while left:
        k = min(left, len(block))
        body += c.compress(block[:k])
        left -= k
    body += c.flush()
    crc = 0
    for _ in range(n // len(block)):
        crc = zlib.crc32(block, crc)
    crc = zlib.crc32(bytes(n % len(block)), crc)
    return HEADER + body + crc.to_bytes(4, "little") + (n % 2**32).to_bytes(4, "little")


def test_decompressed_size_is_bounded(tc, files, tmp_path, caplog):
    limit = 64 * 1024 * 1024
    bomb = _zeros_member(limit + 1)
    assert len(bomb) < 1024 * 1024
    out = files("out.toml", "kept = 1\n")
    with pytest.raises(OSError, match=r"^decompressed data exceed the limit of 64 MiB \(67108864 bytes\)$"):
        tc.io.decompress_toml(bomb, out)
    assert open(out).read() == "kept = 1\n"
    with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
        with pytest.raises(OSError, match="limit of 64 MiB"):
            tc.io.apply_diff_to_file(bomb, out)
    assert [r.getMessage() for r in caplog.records] == ["Unable to decompress the received bytes!"]
    assert open(out).read() == "kept = 1\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.toml"]


def test_every_member_of_a_stream_is_read(tc, files, tmp_path, caplog):
    out = files("out.toml", "old = 0\n")
    tc.io.decompress_toml(gzip.compress(b"a = 1\n") + gzip.compress(b"") + gzip.compress(b"b = 2\n"), out)
    assert open(out, "rb").read() == b"a = 1\nb = 2\n"
    # A diff split inside a line across two members, one of them with a file name.
    target = files("t.toml", "x = 1\ny = 2\n")
    diff = b"--- original\n+++ modified\n@@ -2 +2 @@\n-y = 2\n+y = 5\n"
    named = io.BytesIO()
    with gzip.GzipFile(filename="diff.txt", mode="wb", fileobj=named, mtime=1) as g:
        g.write(diff[:40])
    tc.io.apply_diff_to_file(named.getvalue() + gzip.compress(diff[40:]), target)
    assert open(target).read() == "x = 1\ny = 5\n"
    # Whatever follows the last member must be a member; the size limit
    # counts all members together.
    good = gzip.compress(b"a = 9\n")
    half = 32 * 1024 * 1024
    for data, error in [(good + b"\0", "invalid gzip header"), (good + bytes(512), "invalid gzip header"),
                        (good + b"junk", "invalid gzip header"), (good + good[:-1], "matching checksum"),
                        (_zeros_member(half) + _zeros_member(half + 1), "limit of 64 MiB")]:
        with pytest.raises(OSError, match=error):
            tc.io.decompress_toml(data, out)
        with caplog.at_level(logging.ERROR, logger="tarvik_core.io"):
            caplog.clear()
            with pytest.raises(OSError, match=error):
                tc.io.apply_diff_to_file(data, target)
        assert [r.getMessage() for r in caplog.records] == ["Unable to decompress the received bytes!"]
    assert open(out, "rb").read() == b"a = 1\nb = 2\n"
    assert open(target).read() == "x = 1\ny = 5\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.toml", "t.toml"]


def test_failed_write_keeps_the_old_file(tc, files, tmp_path):
    # A write refused by the file-size limit stands for a full disk.
    target = files("s.toml", "old = 1\n")
    z = gzip.compress(b"x" * 100000)
    r = run_under_file_size_limit(4096, f"""
        try:
            tc.io.decompress_toml({z!r}, {target!r})
        except OSError as e:
            sys.exit(0 if "(os error 27)" in str(e) else 2)
        sys.exit(1)
        """)
    assert r.returncode == 0, r.stderr
    assert open(target).read() == "old = 1\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s.toml"]


# The functions that write a settings file without reading it first, given a
# path and the bytes it should hold (a cut file holds the cuts of a new record).
def _cut_text(tc):
    with tempfile.TemporaryDirectory() as d:
        probe = os.path.join(d, "c.toml")
        tc.tof.TofCuts().to_toml(probe)
        with open(probe, "rb") as f:
            return f.read()


WRITERS = {
    "decompress_toml": lambda tc, path, data: tc.io.decompress_toml(gzip.compress(data), path),
    "to_toml": lambda tc, path, data: tc.tof.TofCuts().to_toml(path),
}

# Reads up to N bytes from the inherited descriptor FD (the read end of a
# named pipe) for at most ten seconds and passes them on to stdout.
_PIPE_READER = """
import os, select, sys, time
fd, want = int(sys.argv[1]), int(sys.argv[2])
got = bytearray()
end = time.monotonic() + 10
while len(got) < want and time.monotonic() < end:
    if select.select([fd], [], [], 0.1)[0]:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            continue
        if not chunk:
            time.sleep(0.01)
        got += chunk
sys.stdout.buffer.write(got)
"""


def test_pipe_is_written_in_place(tc, tmp_path):
    fifo = tmp_path / "pipe.toml"
    os.mkfifo(fifo)
    (tmp_path / "link.toml").symlink_to("pipe.toml")
    data = bytes(range(256)) * 1200  # more than a pipe holds: the write waits for the reader
    for path in (fifo, tmp_path / "link.toml"):
        # The read end is opened before the write, so the writer finds a
        # reader; the reading is done by another process, as the write holds
        # the interpreter lock.
        rfd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            reader = subprocess.Popen([sys.executable, "-c", _PIPE_READER, str(rfd), str(len(data))],
                                      pass_fds=(rfd,), stdout=subprocess.PIPE)
        finally:
            os.close(rfd)
        try:
            tc.io.decompress_toml(gzip.compress(data), str(path))
            out, _ = reader.communicate(timeout=30)
        finally:
            reader.kill()
            reader.wait()
        assert out == data
        assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    # Without a reader the write fails at once instead of waiting for one.
    with pytest.raises(OSError, match=r"^No such device or address \(os error 6\)$"):
        tc.io.decompress_toml(gzip.compress(b"x = 1\n"), str(tmp_path / "link.toml"))
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.toml", "pipe.toml"]


@pytest.mark.parametrize("writer", WRITERS)
def test_links_are_followed_not_replaced(tc, tmp_path, writer):
    write = WRITERS[writer]
    data = b"x = 1\n" if writer == "decompress_toml" else _cut_text(tc)
    (tmp_path / "sub").mkdir()
    # A dangling link, relative to its own folder: the file it names is made.
    (tmp_path / "sub" / "l.toml").symlink_to("../new.toml")
    write(tc, str(tmp_path / "sub" / "l.toml"), data)
    assert os.readlink(tmp_path / "sub" / "l.toml") == "../new.toml"
    assert (tmp_path / "new.toml").read_bytes() == data
    # A chain ending in a folder that does not exist: the error of the open.
    (tmp_path / "a.toml").symlink_to("b.toml")
    (tmp_path / "b.toml").symlink_to("nodir/c.toml")
    with pytest.raises(FileNotFoundError):
        write(tc, str(tmp_path / "a.toml"), data)
    # A loop: an error, nothing changes.
    (tmp_path / "x.toml").symlink_to("y.toml")
    (tmp_path / "y.toml").symlink_to("x.toml")
    with pytest.raises(OSError, match=r"\(os error 40\)$"):
        write(tc, str(tmp_path / "x.toml"), data)
    links = {"a.toml": "b.toml", "b.toml": "nodir/c.toml", "x.toml": "y.toml", "y.toml": "x.toml"}
    assert {n: os.readlink(tmp_path / n) for n in links} == links
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([*links, "new.toml", "sub"])


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to give files away")
@pytest.mark.parametrize("writer", ["decompress_toml", "apply_diff_to_file", "to_toml"])
def test_replaced_file_keeps_owner_group_and_mode(tc, tmp_path, writer):
    target = tmp_path / "svc.toml"
    target.write_text("a = 1\n")
    os.chown(target, 12345, 12345)
    os.chmod(target, 0o640)
    if writer == "decompress_toml":
        tc.io.decompress_toml(gzip.compress(b"a = 2\n"), str(target))
        assert target.read_text() == "a = 2\n"
    elif writer == "apply_diff_to_file":
        new = tmp_path / "new.txt"
        new.write_text("a = 3\n")
        tc.io.apply_diff_to_file(tc.io.create_compressed_diff(str(target), str(new)), str(target))
        new.unlink()
        assert target.read_text() == "a = 3\n"
    else:
        tc.tof.TofCuts().to_toml(str(target))
        assert target.read_text().startswith("min_hit_cor = 0\n")
    st = os.stat(target)
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (12345, 12345, 0o640)
    assert [p.name for p in tmp_path.iterdir()] == ["svc.toml"]


# The three writers, given the path and the text to write (apply_diff_to_file
# patches the file's current text into it; a cut file holds a new record's
# cuts whatever the text).
def _write(tc, writer, path, text):
    if writer == "decompress_toml":
        tc.io.decompress_toml(gzip.compress(text.encode()), path)
    elif writer == "apply_diff_to_file":
        with tempfile.TemporaryDirectory() as d:
            new = os.path.join(d, "new.toml")
            with open(new, "w") as f:
                f.write(text)
            tc.io.apply_diff_to_file(tc.io.create_compressed_diff(path, new), path)
    else:
        tc.tof.TofCuts().to_toml(path)


def _expected(tc, writer, text):
    return _cut_text(tc).decode() if writer == "to_toml" else text


def _exit_code_as_user(uid, body):
    """Runs body() in a forked child acting as user and group `uid`; its exit
    code is 0 when body returns, the errno of an OSError it raises, 250 when
    the child could not become that user, 251 for anything else."""
    pid = os.fork()
    if pid == 0:
        code = 250
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            code = 251
            body()
            code = 0
        except OSError as e:
            code = e.errno or 252
        except BaseException:
            pass
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")
@pytest.mark.parametrize("writer", ["decompress_toml", "apply_diff_to_file", "to_toml"])
def test_file_in_a_folder_the_user_cannot_write_is_written_in_place(tc, open_tmp_path, writer):
    # The user may write the file but make no file beside it: the file is
    # written in place, as a plain write would, keeping its owner and mode.
    me = 54321
    locked = open_tmp_path / "locked"
    locked.mkdir(mode=0o755)
    target = locked / "mine.toml"
    target.write_text("a = 1\n")
    os.chown(target, me, me)
    os.chmod(target, 0o640)
    text = "a = 2\n"
    inode = os.stat(target).st_ino
    assert _exit_code_as_user(me, lambda: _write(tc, writer, str(target), text)) == 0
    assert target.read_text() == _expected(tc, writer, text)
    st = os.stat(target)
    assert (st.st_ino, st.st_uid, st.st_mode & 0o7777) == (inode, me, 0o640)
    # A new file there stays refused, and nothing is left behind.
    code = _exit_code_as_user(me, lambda: tc.io.decompress_toml(gzip.compress(b"x"), str(locked / "new.toml")))
    assert code == errno.EACCES
    assert [p.name for p in locked.iterdir()] == ["mine.toml"]


@pytest.mark.parametrize("writer", ["decompress_toml", "apply_diff_to_file", "to_toml"])
def test_file_with_several_names_is_written_in_place(tc, tmp_path, writer):
    # Every name of the file shows what was written through one of them.
    first, second = tmp_path / "a.toml", tmp_path / "b.toml"
    first.write_text("a = 1\n")
    os.link(first, second)
    inode = os.stat(first).st_ino
    _write(tc, writer, str(second), "a = 2\n")
    expected = _expected(tc, writer, "a = 2\n")
    assert (first.read_text(), second.read_text()) == (expected, expected)
    assert (os.stat(first).st_ino, os.stat(first).st_nlink) == (inode, 2)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.toml", "b.toml"]


def _takes_user_attributes(folder):
    probe = folder / ".probe"
    probe.write_bytes(b"")
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        probe.unlink()


def _kept_attributes(path):
    return {n: os.getxattr(path, n) for n in os.listxattr(path)
            if n.startswith("user.") or n.startswith("system.posix_acl_")}


# An access list in its stored form (version 2; tag, permissions, id per
# entry): owner rw, user 1234 r, group r, mask rw, others nothing (mode 0660).
_ACCESS_LIST = struct.pack("<I", 2) + b"".join(
    struct.pack("<HHI", tag, perm, uid)
    for tag, perm, uid in [(1, 6, 0xFFFFFFFF), (2, 4, 1234), (4, 4, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF),
                           (0x20, 0, 0xFFFFFFFF)])


@pytest.mark.parametrize("writer", ["decompress_toml", "apply_diff_to_file", "to_toml"])
def test_replaced_file_keeps_its_extended_attributes(tc, tmp_path, writer):
    if not _takes_user_attributes(tmp_path):
        pytest.skip("the temporary folder takes no user attributes")
    target = tmp_path / "svc.toml"
    target.write_text("a = 1\n")
    os.setxattr(target, "user.origin", b"ground station")
    os.setxattr(target, "user.binary", bytes([0, 255, 0, 1]))
    os.setxattr(target, "user.empty", b"")
    try:
        os.setxattr(target, "system.posix_acl_access", _ACCESS_LIST)
    except OSError:
        pass  # no access lists on this file system: the user attributes alone
    before = _kept_attributes(target)
    mode, inode = os.stat(target).st_mode, os.stat(target).st_ino
    _write(tc, writer, str(target), "a = 2\n")
    assert target.read_text() == _expected(tc, writer, "a = 2\n")
    assert os.stat(target).st_ino != inode  # replaced, not written in place
    assert _kept_attributes(target) == before
    assert os.stat(target).st_mode == mode
    assert [p.name for p in tmp_path.iterdir()] == ["svc.toml"]


# A child interpreter that writes WRITE_CODE to a named pipe whose reader
# never reads; it exits 11 on KeyboardInterrupt, 12 on the RuntimeError of
# its own handler, 0 when the write succeeds.
_BLOCKED_WRITER = """
import gzip, os, signal, sys
sys.path[:0] = {path!r}
import tarvik_core as tc
def refuse(signum, frame):
    raise RuntimeError("stop")
def ignore(signum, frame):
    pass
signal.signal(signal.SIGUSR1, {handler})
print("ready", flush=True)
try:
    {call}
except KeyboardInterrupt:
    sys.exit(11)
except RuntimeError as e:
    sys.exit(12 if str(e) == "stop" else 13)
except BaseException as e:
    print(repr(e), flush=True)
    sys.exit(14)
sys.exit(0)
"""


def _bytes_waiting(fd):
    import array
    import termios

    n = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, n)
    return n[0]


def _blocked_on(pid, path):
    """Whether process `pid` waits inside a system call on its descriptor of `path`."""
    try:
        fds = [int(fd) for fd in os.listdir(f"/proc/{pid}/fd")
               if os.readlink(f"/proc/{pid}/fd/{fd}") == str(path)]
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] != "running" and int(fields[1], 16) in fds


def _wait_for(cond, what):
    import time

    end = time.monotonic() + 60
    while not cond():
        assert time.monotonic() < end, "never " + what
        time.sleep(0.005)


@pytest.fixture
def deaf_pipe(tmp_path):
    """A named pipe and the read end of a reader that does not read."""
    fifo = tmp_path / "pipe.toml"
    os.mkfifo(fifo)
    rfd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    yield fifo, rfd
    os.close(rfd)


def _start_writer(call, handler="ignore"):
    code = _BLOCKED_WRITER.format(path=sys.path, handler=handler, call=call)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline() == "ready\n"
    return proc


def _exit_code(proc):
    try:
        return proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return "hung"


@pytest.mark.parametrize("signum, expected", [
    (signal.SIGINT, 11),  # Ctrl-C: KeyboardInterrupt
    (signal.SIGUSR1, 12),  # a handler's own exception is the one raised
], ids=["SIGINT", "SIGUSR1"])
def test_signal_ends_a_write_blocked_on_a_pipe(deaf_pipe, signum, expected):
    # A write bigger than the pipe: the signal comes once part of it went
    # through (the write is cut short, not failed).
    fifo, rfd = deaf_pipe
    proc = _start_writer(f"tc.io.decompress_toml(gzip.compress(bytes(1 << 20)), {str(fifo)!r})", "refuse")
    capacity = fcntl.fcntl(rfd, fcntl.F_GETPIPE_SZ)
    _wait_for(lambda: _bytes_waiting(rfd) >= capacity, "filled the pipe")
    proc.send_signal(signum)
    assert _exit_code(proc) == expected
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


@pytest.mark.parametrize("writer", ["decompress_toml", "to_toml"])
def test_ctrl_c_ends_a_write_waiting_for_room_in_a_pipe(deaf_pipe, writer):
    # The pipe is full before the write starts: the write waits with nothing
    # written, and the signal fails it with EINTR.
    fifo, rfd = deaf_pipe
    wfd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    try:
        with pytest.raises(BlockingIOError):
            while True:
                os.write(wfd, bytes(65536))
        call = (f"tc.io.decompress_toml(gzip.compress(b'x = 1\\n'), {str(fifo)!r})" if writer == "decompress_toml"
                else f"tc.tof.TofCuts().to_toml({str(fifo)!r})")
        proc = _start_writer(call)
        _wait_for(lambda: _blocked_on(proc.pid, fifo), "waited in the write")
        proc.send_signal(signal.SIGINT)
        assert _exit_code(proc) == 11
    finally:
        os.close(wfd)


def test_signal_whose_handler_returns_lets_the_write_go_on(deaf_pipe):
    fifo, rfd = deaf_pipe
    data = bytes(range(256)) * 4096
    proc = _start_writer(f"tc.io.decompress_toml(gzip.compress(bytes(range(256)) * 4096), {str(fifo)!r})")
    capacity = fcntl.fcntl(rfd, fcntl.F_GETPIPE_SZ)
    _wait_for(lambda: _bytes_waiting(rfd) >= capacity, "filled the pipe")
    proc.send_signal(signal.SIGUSR1)
    # Now the reader reads everything; the write ends with nothing lost.
    got = bytearray()
    while proc.poll() is None or _bytes_waiting(rfd):
        if select.select([rfd], [], [], 0.1)[0]:
            try:
                got += os.read(rfd, 65536)
            except BlockingIOError:
                pass
    assert proc.returncode == 0
    assert bytes(got) == data


@pytest.mark.parametrize("call", [
    "tc.io.compress_toml({fifo!r})",
    "tc.io.apply_diff_to_file(gzip.compress(b'--- original\\n+++ modified\\n'), {fifo!r})",
    "tc.tof.TofCuts.from_toml({fifo!r})",
], ids=["compress_toml", "apply_diff_to_file", "TofCuts.from_toml"])
def test_ctrl_c_ends_a_read_waiting_for_a_pipes_writer(tmp_path, call):
    # Reading a named pipe waits for a writer to come and then for its data.
    # The writer comes (once the reader waits in its open), writes nothing
    # and stays.
    fifo = tmp_path / "pipe.toml"
    os.mkfifo(fifo)
    proc = _start_writer(call.format(fifo=str(fifo)))
    wfd = None

    def writer_opened():
        nonlocal wfd
        try:
            wfd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            return True
        except OSError as e:
            assert e.errno == errno.ENXIO  # no reader yet
            return False

    try:
        _wait_for(writer_opened, "opened the pipe")
        _wait_for(lambda: _blocked_on(proc.pid, fifo), "waited in the read")
        proc.send_signal(signal.SIGINT)
        assert _exit_code(proc) == 11
    finally:
        if wfd is not None:
            os.close(wfd)


def test_reader_that_leaves_mid_write_gives_broken_pipe(tc, tmp_path):
    # A reader that takes a little and goes: BrokenPipeError, as before.
    fifo = tmp_path / "pipe.toml"
    os.mkfifo(fifo)
    rfd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    proc = _start_writer(f"tc.io.decompress_toml(gzip.compress(bytes(1 << 20)), {str(fifo)!r})")
    capacity = fcntl.fcntl(rfd, fcntl.F_GETPIPE_SZ)
    _wait_for(lambda: _bytes_waiting(rfd) >= capacity, "filled the pipe")
    os.close(rfd)
    assert _exit_code(proc) == 14
    assert "BrokenPipeError" in proc.stdout.read()


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")
@pytest.mark.parametrize("writer", ["decompress_toml", "to_toml"])
def test_entries_planted_in_a_shared_folder_are_refused(tc, open_tmp_path, writer, caplog):
    # Another user plants, in a folder open to all with the sticky bit, a link
    # to root's private file, a dangling link into root's private folder, a
    # file of their own and another name of root's private file (as anyone
    # may where the system does not guard hard links): root's write changes
    # none of them, whatever the system's own guards say.
    other = 12345
    private = open_tmp_path / "private"
    private.mkdir(mode=0o700)
    secret = private / "secret.toml"
    secret.write_text("secret = 1\n")
    os.chmod(secret, 0o600)
    shared = open_tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o1777)
    planted = {"a.toml": str(secret), "b.toml": str(private / "new.toml")}
    for name, to in planted.items():
        os.symlink(to, shared / name)
        os.lchown(shared / name, other, other)
    theirs = shared / "c.toml"
    theirs.write_text("theirs = 1\n")
    os.chown(theirs, other, other)
    os.chmod(theirs, 0o666)
    os.link(secret, shared / "d.toml")
    # Another name of root's own link to the private file.
    os.symlink(secret, open_tmp_path / "own_link")
    os.link(open_tmp_path / "own_link", shared / "e.toml", follow_symlinks=False)
    for name in ("a.toml", "b.toml", "c.toml", "d.toml", "e.toml"):
        path = str(shared / name)
        with caplog.at_level(logging.ERROR, logger="tarvik_core.tof.cuts"):
            caplog.clear()
            with pytest.raises(PermissionError, match=r"^Permission denied \(os error 13\)$"):
                WRITERS[writer](tc, path, b"root = 1\n")
        if writer == "to_toml":
            assert [r.getMessage() for r in caplog.records] == [
                f"Unable to write to file {path}! Permission denied (os error 13)"]
    assert secret.read_text() == "secret = 1\n"
    assert [p.name for p in private.iterdir()] == ["secret.toml"]
    assert theirs.read_text() == "theirs = 1\n"
    assert {n: os.readlink(shared / n) for n in planted} == planted
    assert sorted(p.name for p in shared.iterdir()) == ["a.toml", "b.toml", "c.toml", "d.toml", "e.toml"]
    # The folder's owner (here root, the writer) may still be followed.
    os.lchown(shared / "a.toml", 0, 0)
    tc.io.decompress_toml(gzip.compress(b"root = 1\n"), str(shared / "a.toml"))
    assert secret.read_text() == "root = 1\n"


# Applies the diff argv[1] (hex) to the file argv[2]; exits with 0 when it
# is refused with PermissionError, else with 1 and what happened.
_APPLY_DIFF = f"""
import sys
sys.path[:0] = {sys.path!r}
import tarvik_core as tc
try:
    tc.io.apply_diff_to_file(bytes.fromhex(sys.argv[1]), sys.argv[2])
except PermissionError as e:
    sys.exit(0 if e.errno == 13 else f"errno {{e.errno}}")
except Exception as e:
    sys.exit(repr(e))
sys.exit("applied")
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as another user")
def test_diff_onto_another_users_entry_in_a_shared_folder_is_refused_at_once(open_tmp_path):
    # In a folder open to all with the sticky bit, another user's pipe, link
    # (to a pipe no writer opens) and file are refused before the diff's
    # target is read: nothing waits for a writer, nothing is read or changed.
    other = 12345
    shared = open_tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o1777)
    os.mkfifo(shared / "pipe.toml")
    os.mkfifo(open_tmp_path / "their_pipe")
    os.symlink(open_tmp_path / "their_pipe", shared / "link.toml")
    (shared / "file.toml").write_text("theirs = 1\n")
    os.chmod(shared / "file.toml", 0o666)
    for name in ("pipe.toml", "link.toml", "file.toml"):
        os.lchown(shared / name, other, other)
    diff = gzip.compress(b"--- original\n+++ modified\n@@ -1 +1 @@\n-theirs = 1\n+root = 1\n")
    for name in ("pipe.toml", "link.toml", "file.toml"):
        out = subprocess.run([sys.executable, "-c", _APPLY_DIFF, diff.hex(), str(shared / name)],
                             stderr=subprocess.PIPE, text=True, timeout=30)
        assert out.returncode == 0, (name, out.stderr)
    assert (shared / "file.toml").read_text() == "theirs = 1\n"
    assert sorted(p.name for p in shared.iterdir()) == ["file.toml", "link.toml", "pipe.toml"]


# Writes the text argv[1] through a link named argv[2] to the process's
# standard output, as /dev/stdout leads to it.
_WRITE_TO_STDOUT = f"""
import gzip, os, sys
sys.path[:0] = {sys.path!r}
import tarvik_core as tc
os.symlink("/proc/self/fd/1", sys.argv[2])
tc.io.decompress_toml(gzip.compress(sys.argv[1].encode()), sys.argv[2])
"""


def test_standard_output_is_written_as_a_plain_open_would(tc, tmp_path):
    text = "run = 7\n"
    # A pipe: the text comes through it.
    out = subprocess.run([sys.executable, "-c", _WRITE_TO_STDOUT, text, str(tmp_path / "out1")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert (out.returncode, out.stdout) == (0, text.encode()), out.stderr
    # A file: written in place, so that the process's standard output is
    # still the file that holds the text.
    held = tmp_path / "held.txt"
    held.write_text("old text, longer than the new one\n")
    inode = os.stat(held).st_ino
    with open(held, "r+b") as f:
        out = subprocess.run([sys.executable, "-c", _WRITE_TO_STDOUT, text, str(tmp_path / "out2")],
                             stdout=f, stderr=subprocess.PIPE, timeout=60)
        assert out.returncode == 0, out.stderr
        assert os.fstat(f.fileno()).st_ino == inode
    assert held.read_text() == text
    assert os.stat(held).st_ino == inode
    assert sorted(p.name for p in tmp_path.iterdir()) == ["held.txt", "out1", "out2"]


def test_file_a_diff_is_applied_to_is_held_once_while_read(tmp_path):
    # A diff refused on a 64 MiB file of long lines: the file's text is the
    # peak. Read in growing steps and then copied into a text, it took twice
    # its size.
    line = b"x" * 1023 + b"\n"
    peak, _, file_size, target = _apply_peak_mib(
        tmp_path, "[b'@@ -1 +1 @@\\n-missing\\n+y\\n']", f"repeat({line!r}, {LIMIT // len(line)})", refused=True)
    assert target.stat().st_size == file_size == LIMIT
    assert peak < file_size / MIB + 8  # MiB, a little for the allocator
