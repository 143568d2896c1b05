"""TofPaddle, TrackerStrip and the db module functions."""
import math
import os
import sqlite3
import stat
import threading

import pytest

from db_fixture import SCHEMA, PipeWatch, paddle


def test_default_paddle(tc):
    p = tc.db.TofPaddle()
    assert p.paddle_id == 0 and p.volume_id == 0 and p.cable_len == 0.0
    assert p.center_pos == (0.0, 0.0, 0.0)
    assert all(math.isnan(c) for c in p.principal)
    assert p.rb_slot == -6 and p.lt_slot == -6
    assert repr(p) == str(p)
    assert repr(p).startswith("<TofPaddle: <TofPaddle:\n** identifiers **\n   pid                : 0\n")
    assert repr(p).endswith("]>>")


def test_docstrings(tc):
    P = tc.db.TofPaddle
    assert P.all.__doc__ == "Retrieve all 160 paddles from the database "
    assert P.paddle_id.__doc__ == "The paddle id of the paddle in range [1,160]"
    assert tc.db.get_all_rbids_in_db.__doc__.startswith("Get all rb ids")


def test_paddles_and_maps_from_the_database(tc, db):
    db.insert(
        "tof_db_paddle",
        paddle(5, 3, 7, 8, dsi=2, j_ltb=4, ltb_chA=5, ltb_chB=6, panel_id=3, volume_id=-1, global_pos_z_l0_B=2.0),
        paddle(261, 1, 1, 2, dsi=1, j_ltb=1, volume_id=51),
        paddle(9, 3, -1, 3, dsi=1, j_ltb=1, volume_id=52),
        paddle(10, 4, 1, 2, dsi=1, j_ltb=1, volume_id=-1),
    )
    db.insert("tof_db_trackerstrip", [120304, 1, 2, 3, 4, 1.5, 2.5, 3.5, 0, 0, 0, 0, 0, 1, 9001])
    paddles = tc.db.TofPaddle.all()
    assert [p.paddle_id for p in paddles] == [5, 261, 9, 10]
    p = paddles[0]
    assert p.principal == (0.0, 0.0, 1.0)
    assert p.lowest_rb_ch_py == 7
    assert paddles[2].lowest_rb_ch_py == 255
    d = tc.db.TofPaddle.all_as_dict()
    assert sorted(d) == [5, 9, 10] and d[5].paddle_id == 261
    assert [q.paddle_id for q in tc.db.TofPaddle.by_rbid(3)] == [5, 9]
    assert tc.db.TofPaddle.by_rbid(51) is None
    with pytest.raises((OverflowError, TypeError)):
        tc.db.TofPaddle.by_rbid(256)
    assert tc.db.get_all_rbids_in_db() == bytes([1, 3, 4])
    m = tc.db.get_dsi_j_ch_pid_map()
    assert m[2][4][5] == (5, 3) and m[2][4][6] == (5, 3) and m[5][5][16] == (0, 0)
    hv = tc.db.get_hid_vid_map()
    assert hv[5] == 51 and hv[120304] == 9001
    assert tc.db.get_vid_hid_map() == {51: 5, 52: 9, 2**64 - 1: 10, 9001: 120304}

    strips = tc.db.TrackerStrip.all()
    s = strips[0]
    assert (s.strip_id, s.layer, s.row, s.module, s.channel, s.volume_id) == (120304, 1, 2, 3, 4, 9001)
    assert s.coordinates == (1.5, 2.5, 3.5) and s.principal_z == 1.0
    assert repr(s).startswith("<TrackerStrip: <TrackerStrip [120304]:\n")
    assert list(tc.db.TrackerStrip.all_as_dict()) == [120304]


def test_a_paddle_outside_the_dsi_range_is_an_internal_error(tc, db):
    db.insert("tof_db_paddle", paddle(1, 1, 1, 2, dsi=0, j_ltb=1))
    with pytest.raises(BaseException) as e:
        tc.db.get_dsi_j_ch_pid_map()
    assert not isinstance(e.value, Exception)


def test_without_database(tc, monkeypatch, tmp_path, db_log):
    monkeypatch.delenv("TARVIK_DB_URL", raising=False)
    assert tc.db.TofPaddle.all() is None
    assert db_log.errors()[:2] == [
        "Empty TARVIK_DB_URL. Did you forget to load the zelk-online-software setup-env.sh shell?",
        "Unable to load paddles from db! no such table: tof_db_paddle",
    ]
    assert tc.db.TofPaddle.all_as_dict() == {}
    assert tc.db.get_all_rbids_in_db() is None
    assert tc.db.get_dsi_j_ch_pid_map() is None
    assert tc.db.TrackerStrip.all() is None
    assert tc.db.get_hid_vid_map() == {}
    monkeypatch.setenv("TARVIK_DB_URL", str(tmp_path / "missing.sqlite"))
    assert tc.db.TrackerStrip.all_as_dict() == {}
    assert not (tmp_path / "missing.sqlite").exists()


def test_a_name_for_a_pipe_is_refused_without_opening_it(tc, monkeypatch, tmp_path):
    fifo = tmp_path / "db.pipe"
    os.mkfifo(fifo)
    data = tmp_path / "run.tof.gaps"
    data.write_bytes(b"")
    with PipeWatch(fifo) as watch:
        for url in (str(fifo), "sqlite://" + str(fifo), "file:" + str(fifo) + "?mode=ro"):
            monkeypatch.setenv("TARVIK_DB_URL", url)
            assert tc.db.TofPaddle.all() is None
            assert tc.db.TofPaddle.all_as_dict() == {}
            tc.io.TofPacketReader(str(data))
    assert not watch.opened


def _wal_database(path):
    """A WAL-mode database at rest (its -wal and -shm gone) with one paddle."""
    con = sqlite3.connect(path)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute(f"CREATE TABLE tof_db_paddle ({SCHEMA['tof_db_paddle']})")
    con.execute(f"INSERT INTO tof_db_paddle VALUES ({', '.join('?' * 34)})", paddle(8, 3, 1, 2))
    con.commit()
    con.close()


# What SQLite opens beside the name it is given: the target of a link, the
# name a URI decodes to (cut at %00), its -journal, -wal and -shm.
@pytest.mark.parametrize("pipes, url", [
    (["instrument.sqlite-journal"], "{dir}/link.sqlite"),
    (["instrument.sqlite-journal"], "file:{dir}/instrument.sqlite%00x"),
    (["instrument.sqlite-journal"], "sqlite://{dir}/instrument.sqlite%00"),
    (["instrument.sqlite-journal"], "file:{dir}/instrument.sqlite?vfs=unix-none"),
    (["wal.sqlite-shm"], "file:{dir}/wal.sqlite?readonly_shm=1"),
    (["wal.sqlite-shm"], "{dir}/wal.sqlite"),
    ([], "{dir}/wal.sqlite"),  # a WAL database at rest: -wal and -shm would have to be made
], ids=["link", "uri %00", "sqlite:// %00", "vfs=", "wal readonly_shm", "wal", "wal at rest"])
def test_files_beside_the_database_are_never_waited_on_or_made(tc, db, monkeypatch, tmp_path, db_log, pipes, url):
    db.insert("tof_db_paddle", paddle(7, 3, 1, 2))
    _wal_database(tmp_path / "wal.sqlite")
    os.symlink("instrument.sqlite", tmp_path / "link.sqlite")
    data = tmp_path / "run.tof.gaps"
    data.write_bytes(b"")
    for p in pipes:
        os.mkfifo(tmp_path / p)
    before = sorted(os.listdir(tmp_path))
    monkeypatch.setenv("TARVIK_DB_URL", url.format(dir=tmp_path))
    with PipeWatch(*(tmp_path / p for p in pipes)) as watch:
        assert tc.db.TofPaddle.all() is None
        assert tc.db.TofPaddle.all_as_dict() == {}
        tc.io.TofPacketReader(str(data))  # loads the paddle map when made
        assert tc.db.TofPaddleTimingConstant.all_names() is None
    assert not watch.opened
    assert db_log.errors() == ["We can't find any paddles in the database!"] * 2
    assert sorted(os.listdir(tmp_path)) == before


def test_a_wal_database_whose_writer_keeps_its_side_files_is_read(tc, monkeypatch, tmp_path):
    _wal_database(tmp_path / "wal.sqlite")
    writer = sqlite3.connect(tmp_path / "wal.sqlite")
    writer.execute("SELECT * FROM tof_db_paddle").fetchall()
    try:
        monkeypatch.setenv("TARVIK_DB_URL", str(tmp_path / "wal.sqlite"))
        assert [p.paddle_id for p in tc.db.TofPaddle.all()] == [8]
    finally:
        writer.close()


def _disk_state(folder):
    """Each name in the folder as lstat and its bytes tell: inode, type and
    mode, owner, links, size, times of change, and the bytes of a regular
    file or the target of a link (a pipe is not opened)."""
    out = {}
    for p in folder.iterdir():
        st = os.lstat(p)
        data = p.read_bytes() if stat.S_ISREG(st.st_mode) else os.readlink(p) if stat.S_ISLNK(st.st_mode) else None
        out[p.name] = (st.st_ino, st.st_mode, st.st_uid, st.st_nlink, st.st_size, st.st_mtime_ns, st.st_ctime_ns, data)
    return out


# SQLite removes the -wal beside an empty database file on its first read,
# whatever that -wal is; a query leaves it as it was and gives what a refused
# open gives.
@pytest.mark.parametrize("url", ["{dir}/empty.sqlite", "sqlite://{dir}/empty.sqlite", "file:{dir}/empty.sqlite",
                                 "file:{dir}/empty.sqlite?mode=ro", "file:{dir}/empty%2Esqlite"],
                         ids=["path", "sqlite://", "file:", "mode=ro", "%-escape"])
@pytest.mark.parametrize("wal", ["file", "pipe", "link"])
def test_a_query_removes_nothing_beside_an_empty_database(tc, monkeypatch, tmp_path, db_log, wal, url):
    (tmp_path / "empty.sqlite").write_bytes(b"")
    side = tmp_path / "empty.sqlite-wal"
    (tmp_path / "theirs.log").write_bytes(b"a log of another program\n")
    if wal == "file":
        side.write_bytes(b"another program's bytes\n")
    elif wal == "pipe":
        os.mkfifo(side)
    else:
        os.symlink(tmp_path / "theirs.log", side)
    before = _disk_state(tmp_path)
    monkeypatch.setenv("TARVIK_DB_URL", url.format(dir=tmp_path))
    with PipeWatch(*([side] if wal == "pipe" else [])) as watch:
        assert tc.db.TofPaddle.all() is None
        assert tc.db.TofPaddle.all_as_dict() == {}
    assert not watch.opened
    assert db_log.errors() == ["We can't find any paddles in the database!"]
    assert _disk_state(tmp_path) == before


def test_python_sqlite3_in_the_same_process_is_unaffected(tc, monkeypatch, tmp_path):
    (tmp_path / "empty.sqlite").write_bytes(b"")
    (tmp_path / "empty.sqlite-wal").write_bytes(b"another program's bytes\n")
    monkeypatch.setenv("TARVIK_DB_URL", str(tmp_path / "empty.sqlite"))
    errors = []
    stop = threading.Event()

    def write_meanwhile():
        try:
            con = sqlite3.connect(tmp_path / "busy.sqlite")
            con.execute("PRAGMA synchronous=OFF")
            con.execute("CREATE TABLE t (x)")
            while not stop.is_set():
                with con:
                    con.execute("INSERT INTO t VALUES (randomblob(5000))")
            con.close()
        except Exception as e:  # noqa: BLE001 - handed to the test's thread
            errors.append(e)

    writer = threading.Thread(target=write_meanwhile)
    writer.start()
    try:
        for _ in range(100):
            assert tc.db.TofPaddle.all() is None
    finally:
        stop.set()
        writer.join()
    assert errors == []
    assert not (tmp_path / "busy.sqlite-journal").exists()
    # On this thread too: a WAL database's last connection removes its side files.
    con = sqlite3.connect(tmp_path / "own.sqlite")
    con.execute("PRAGMA journal_mode=WAL")
    with con:
        con.execute("CREATE TABLE t (x)")
    assert (tmp_path / "own.sqlite-wal").exists()
    con.close()
    assert not (tmp_path / "own.sqlite-wal").exists() and not (tmp_path / "own.sqlite-shm").exists()
    assert (tmp_path / "empty.sqlite-wal").read_bytes() == b"another program's bytes\n"


def test_readout_boards(tc, db, tmp_path, db_log):
    rows = [paddle(10 + i, 2, 7 - 2 * i, 8 - 2 * i, dsi=3, j_rb=4, mtb_link_id=6) for i in range(4)]
    db.insert("tof_db_paddle", *rows)
    boards = tc.db.ReadoutBoard.all()
    assert [b.rb_id for b in boards] == [2]
    b = boards[0]
    assert (b.dsi, b.j, b.mtb_link_id) == (3, 4, 6)
    assert [b.paddle12.paddle_id, b.paddle34.paddle_id, b.paddle56.paddle_id, b.paddle78.paddle_id] == [13, 12, 11, 10]
    assert list(tc.db.ReadoutBoard.all_as_dict()) == [2]
    assert repr(b) == str(b)
    assert repr(b).startswith("<ReadoutBoard: <ReadoutBoard:\n  Board id    : 2\n  MTB Link ID : 6\n  DSI/J       : 3/4\n")
    assert repr(b).endswith(">>")

    # No matching file: only logged; a path object is accepted as well.
    b.load_calibration(tmp_path)
    b.load_calibration(str(tmp_path))
    assert db_log.errors()[-2:] == ["No matching calibration available for board 2!"] * 2
    with pytest.raises(TypeError, match="path"):
        b.load_calibration(5)
    (tmp_path / "RB02_240101_250000UTC.cali.tof.zelk").write_bytes(b"")
    with pytest.raises(ValueError, match="input is out of range"):
        b.load_calibration(tmp_path)

    db.insert("tof_db_paddle", paddle(30, 1, 1, 2))
    with pytest.raises(BaseException, match="Found more than 4 paddles for this RB! DB inconsistency! Abort!") as e:
        tc.db.ReadoutBoard.all()
    assert not isinstance(e.value, Exception)
    assert tc.db.ReadoutBoard().rb_id == 0
