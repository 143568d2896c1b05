import gzip
import logging
import os
import stat
import subprocess
import sys
import tempfile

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
    with pytest.raises(FileNotFoundError, match=r"No such file or directory \(os error 2\)"):
        tc.io.compress_toml(str(tmp_path / "missing.toml"))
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
