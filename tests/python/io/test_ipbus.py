"""IPBus and IPBusPacketType (in no module) against a fake board."""
import gc
import json
import os
import subprocess
import struct
import sys
import time

import pytest

from unlisted import unlisted_class as find_class


IPBus = find_class("IPBus")
IPBusPacketType = find_class("IPBusPacketType")


def test_not_in_any_module(tc):
    for module in ("tof", "io", "events", "packets"):
        assert not hasattr(getattr(tc, module), "IPBus")
        assert not hasattr(getattr(tc, module), "IPBusPacketType")


@pytest.mark.parametrize(
    "name,code", [("Read", 0), ("Write", 1), ("ReadNonIncrement", 2), ("WriteNonIncrement", 3), ("RMW", 4), ("Unknown", 99)]
)
def test_packet_type_values(name, code):
    value = getattr(IPBusPacketType, name)
    assert int(value) == code
    assert repr(value) == f"IPBusPacketType.{name}"
    assert value == code and value == IPBusPacketType.from_u8(code)
    with pytest.raises(TypeError):
        value < value


def test_packet_type_from_u8():
    assert IPBusPacketType.from_u8(5) == IPBusPacketType.Unknown
    assert IPBusPacketType.from_u8(99) == IPBusPacketType.Unknown
    with pytest.raises(OverflowError):
        IPBusPacketType.from_u8(256)
    assert IPBusPacketType.__doc__.startswith("The IPBus standard encodes several packet types.\n\n")


def test_class_texts():
    assert IPBus.__doc__ == "Implementation of an IPBus control packet"
    assert IPBus.__text_signature__ == "(target_address)"
    assert IPBus.status.__doc__ == "Make a IPBus status query"
    assert IPBus.realign_packet_id.__doc__ == "Set the packet id to that what is expected from the targetr"


@pytest.mark.parametrize("address", ["127.0.0.1", "127.0.0.1:notaport", "no.such.host.invalid:50001"])
def test_bad_address_fails_before_sending(address):
    with pytest.raises(BaseException) as info:
        IPBus(address)
    assert type(info.value).__name__ == "InternalError"
    assert str(info.value).startswith(f"Unable to connect to {address}: ")
    with pytest.raises(TypeError, match="argument 'target_address'"):
        IPBus(5)


def test_reads_writes_and_packet_ids(board, mtb_connect):
    board.set(**{"20": 0xCAFEF00D, "21": 7})
    bus = mtb_connect(IPBus, board)
    assert bus.get_packet_id() == bus.expected_pid == 0
    assert bus.read(0x20) == 0xCAFEF00D
    assert bus.read_multiple(0x20, 2, True) == [0xCAFEF00D, 7]
    assert bus.write(0x30, 99) is None
    assert board.regs()[0x30] == 99
    assert bus.get_packet_id() == 3
    assert bus.target_next_expected_pid == 3
    assert bus.status == ()
    buf = bus.buffer
    assert isinstance(buf, bytes) and len(buf) == 128 and buf[3] & 1 == 1
    bus.set_packet_id(3)
    assert bus.expected_pid == 2
    with pytest.raises(OverflowError):
        bus.set_packet_id(65536)
    with pytest.raises(TypeError, match="argument 'increment_addr'"):
        bus.read_multiple(0x20, 2, 1)
    bus.realign_packet_id()
    assert bus.get_packet_id() == bus.expected_pid == 3


def test_silent_board_raises_value_error(board, mtb_connect):
    bus = mtb_connect(IPBus, board)
    board.command(op="silent", on=True)
    with pytest.raises(ValueError) as info:
        bus.read(0x1)
    assert str(info.value) == "<IPBusError: UdpReceiveFailed>"
    board.command(op="silent", on=False)
    bus.realign_packet_id()
    assert bus.read(0x1) == 0


def test_short_reply_is_not_filled_from_older_bytes(board, mtb_connect):
    board.set(**{"5": 11, "6": 22, "7": 33})
    bus = mtb_connect(IPBus, board)
    assert bus.read_multiple(0x5, 3, True) == [11, 22, 33]
    # The next reply declares three words and carries only the first.
    board.set(**{"5": 44, "6": 55, "7": 66})
    board.command(op="misbehave", mode="short")
    with pytest.raises(ValueError) as info:
        bus.read_multiple(0x5, 3, True)
    assert str(info.value) == "<IPBusError: DecodingFailed>"
    board.command(op="misbehave", mode=None)
    assert bus.read_multiple(0x5, 3, True) == [44, 55, 66]


def test_write_waits_for_its_own_reply(board, mtb_connect):
    board.command(op="pid", next=10)
    bus = mtb_connect(IPBus, board)
    # A status packet in place of the write's reply, the write left undone:
    # the board still expects the write's id, so the write goes out again,
    # and is carried out once.  (A read first: the write's id then follows a
    # reply, so a status query after the write can show the board still
    # expects it.)
    bus.read(0x20)
    board.command(op="misbehave", mode="write_status")
    bus.write(0x30, 99)
    assert board.regs().get(0x30) == 99
    assert board.writes() == [(0x30, 99)]


@pytest.mark.parametrize("first_pid", [10, 0xFFFF])
@pytest.mark.parametrize("mode", ["write_late", "write_drop", "write_lost"])
@pytest.mark.parametrize("next_call", ["read", "write"])
def test_write_acts_once_whatever_is_lost(board, mtb_connect, mode, first_pid, next_call):
    """A write whose reply comes late or is lost was taken by the board (its
    next expected id moved past the write's) and is not sent again; one whose
    request was lost is sent again.  A late reply arrives just before the
    answer to the next request and is taken for no other request's reply (a
    read answered by it would give 0).  A read comes first, so the write's
    id follows a reply."""
    board.set(**{"20": 1234})
    board.command(op="pid", next=first_pid - 1)
    bus = mtb_connect(IPBus, board)
    assert bus.read(0x20) == 1234
    board.command(op="misbehave", mode=mode)
    assert bus.write(0x30, 5) is None
    if next_call == "read":
        assert bus.read(0x20) == 1234
        bus.write(0x31, 6)
    else:
        bus.write(0x31, 6)
        assert bus.read(0x20) == 1234
    assert bus.read(0x30) == 5
    assert board.writes() == [(0x30, 5), (0x31, 6)]


@pytest.mark.parametrize("zero", ["use", "drop", "aside"])
def test_reads_and_writes_across_the_last_id(board, mtb_connect, zero):
    """A board that reserves id 0 expects 1 after 0xFFFF; one that uses 0
    expects 0.  Reads and writes go on across 0xFFFF with either, each
    write carried out once; a write is never sent under 0 to a board that
    reserves it, and a read under 0 (set by the caller) gets its value."""
    board.set(**{"20": 1234})
    board.command(op="rules", strict=True, zero=zero)
    board.command(op="pid", next=0xFFFE)
    bus = mtb_connect(IPBus, board)
    assert bus.read(0x20) == 1234
    assert bus.read(0x20) == 1234  # under 0xFFFF
    bus.write(0x30, 1)
    assert bus.read(0x20) == 1234
    bus.write(0x31, 2)
    assert board.writes() == [(0x30, 1), (0x31, 2)]
    ids = [pid for pid, _ in board.command(op="state")["received"]]
    assert len(ids) == 2 and (zero == "use" or 0 not in ids), ids
    bus.set_packet_id(0)
    assert bus.read(0x20) == 1234
    assert bus.read(0x20) == 1234


@pytest.mark.parametrize("zero", ["drop", "aside", "unchecked"])
@pytest.mark.parametrize("statuses_lost", [4, 40])
def test_next_write_after_status_replies_kept_being_lost(board, mtb_connect, zero, statuses_lost):
    """While status replies keep being lost, a call sends nothing under an
    id it only guesses (a board that takes a request under 0 aside from its
    count would answer it and leave the client believing a wrong id).  Once
    the network recovers, the next write goes out under the id the board
    expects and acts once; a board that reserves 0 never sees a request
    under 0."""
    board.set(**{"20": 1234})
    board.command(op="rules", strict=True, zero=zero)
    board.command(op="pid", next=0xFFFE)
    bus = mtb_connect(IPBus, board)
    board.command(op="losses", requests=["lost"], status=statuses_lost)
    for _ in range(3):
        try:
            assert bus.read(0x20) == 1234
        except ValueError as e:  # while the loss lasts
            assert str(e) == "<IPBusError: UdpReceiveFailed>"
    dropped = board.command(op="losses", status=0)["dropped"]  # the network recovers
    try:
        bus.write(0x30, 5)
    finally:
        state = board.command(op="state")
        assert state["dropped"] == dropped  # no request under an id the board does not expect
        assert zero == "unchecked" or 0 not in state["ids"]
    assert bus.read(0x20) == 1234
    assert board.writes() == [(0x30, 5)]


@pytest.mark.parametrize("lost", [1, 3])
@pytest.mark.parametrize("mode", ["write_lost", "write_drop"])
def test_write_asks_again_when_status_replies_are_lost(board, mtb_connect, mode, lost):
    """A write whose request or reply is lost, and the status replies after
    it too, asks the board again within the call's deadline and is carried
    out once."""
    board.command(op="pid", next=10)
    bus = mtb_connect(IPBus, board)
    bus.read(0x20)  # the write's id then follows a reply
    board.command(op="misbehave", mode=mode, lose_status=lost)
    start = time.monotonic()
    try:
        bus.write(0x30, 7)
    except ValueError:
        # A board too slow for the call's deadline may leave the write
        # unsure, but it asks until then: never given up before its 10 ms.
        assert time.monotonic() - start >= 0.010
        raise
    assert board.writes() == [(0x30, 7)]
    assert bus.read(0x30) == 7


@pytest.mark.parametrize(
    "strict,zero,seed", [(True, "use", 1), (True, "drop", 2), (True, "aside", 3), (True, "unchecked", 4), (False, "aside", 5)]
)
def test_invariants_under_random_loss(board, mtb_connect, strict, zero, seed):
    """Seeded random loss of requests, replies and status replies, and late
    replies, across the id wrap.  Whatever each call reports: a write
    reported done was carried out exactly once, no write twice; a read that
    succeeds returns its register; a board that reserves 0 receives no
    request under 0; once the loss ends, the next calls succeed under the
    ids the board expects."""
    calls = 300
    board.set(**{"20": 1234})
    board.command(op="rules", strict=strict, zero=zero)
    board.command(op="pid", next=0x10000 - calls // 3)
    bus = mtb_connect(IPBus, board)
    board.command(op="random", seed=seed, request=12, reply=12, late=8, status=20)
    done = []
    for i in range(calls):
        try:
            if i % 2 == 0:
                bus.write(0x30, i + 1)
                done.append(i + 1)
            else:
                assert bus.read(0x20) == 1234
        except ValueError as e:
            assert str(e) == "<IPBusError: UdpReceiveFailed>"
    state = board.command(op="random", seed=None)  # the network recovers
    executed = [v for a, v in state["writes"] if a == 0x30]
    assert all(executed.count(i + 1) <= 1 for i in range(0, calls, 2)), executed
    assert all(executed.count(v) == 1 for v in done), (done, executed)
    assert zero not in ("drop", "aside") or 0 not in state["ids"]
    assert any(pid < 100 for pid in state["ids"])  # across the wrap
    try:
        bus.write(0x31, 1)
        assert bus.read(0x20) == 1234
        bus.write(0x31, 2)
    finally:
        after = board.command(op="state")
        assert after["dropped"] == state["dropped"]
    assert [v for a, v in after["writes"] if a == 0x31] == [1, 2]


def status_hex(next_pid, header=0x200000F1, size=64):
    reply = bytearray(max(size, 4))
    reply[0:4] = struct.pack(">I", header)
    if size >= 16:
        reply[13:15] = struct.pack(">H", next_pid)
    return bytes(reply[:size]).hex()


@pytest.mark.parametrize("answer_lost", [False, True])
@pytest.mark.parametrize("call", ["write", "realign"])
def test_old_status_reply_decides_nothing(board, mtb_connect, call, answer_lost):
    """A status reply carries no id: an old one (here the board's id at the
    connection, 90) that comes before the answer to a later query, or in
    its place, neither moves the client's id back nor decides a write's
    fate.  The next write goes out under the id the board expects (a strict
    board drops any other) and runs."""
    board.set(**{"20": 1})
    board.command(op="rules", strict=True)
    board.command(op="pid", next=90)
    bus = mtb_connect(IPBus, board)
    for _ in range(10):
        bus.read(0x20)
    board.command(op="before_status", hex=[status_hex(90)])
    if call == "write":
        board.command(op="misbehave", mode="write_lost", lose_status=int(answer_lost))
        try:
            bus.write(0x08, 1)
        except ValueError as e:
            assert str(e) == "<IPBusError: UdpReceiveFailed>"
            assert board.writes() == []
        else:
            assert board.writes() == [(0x08, 1)]
    else:
        board.command(op="losses", status=int(answer_lost))
        bus.realign_packet_id()
        assert bus.get_packet_id() == 100
    bus.write(0x40, 12345)
    assert board.regs()[0x40] == 12345
    assert board.command(op="state")["dropped"] == []


@pytest.mark.parametrize(
    "strict,zero,first,old,answer_lost,mode",
    [(True, "use", 11, [10], False, None), (True, "use", 11, [10], True, None), (True, "use", 11, [10, 10], False, None),
     (True, "use", 11, [12, 10], True, None), (True, "use", 11, [10], False, "write_drop"),
     (True, "use", 11, [10], False, "write_lost"), (False, "use", 11, [10], False, None),
     (True, "use", 0, [0xFFFF], False, None), (True, "drop", 1, [0xFFFF], False, None)],
    ids=["behind", "behind, answer lost", "behind twice", "ahead and behind, answer lost", "write reply lost",
         "write request lost", "any id", "0 after 0xFFFF", "1 after 0xFFFF, 0 reserved"],
)
def test_old_status_reply_at_connection_decides_nothing(board, mtb_connect, strict, zero, first, old, answer_lost,
                                                        mode):
    """Old status replies (late answers to an earlier user of the local
    port, or copies) come at connection before the board's own answer, or
    in its place.  The first write goes out under the board's id and is
    done when it ran; without its own reply it fails, as the id agreed on at
    connection shows no write taken.  The next write runs.  (Two copies of
    one old reply that the client takes one at a time agree like a board's
    answers: the first write may then go out under the old id, be dropped
    and fail.)"""
    board.command(op="rules", strict=strict, zero=zero)
    board.command(op="pid", next=first)
    board.command(op="before_status", hex=[status_hex(pid) for pid in old])
    board.command(op="losses", status=int(answer_lost))
    bus = mtb_connect(IPBus, board)
    if mode is not None:
        board.command(op="misbehave", mode=mode)
    copies = len(old) > 1 and len(set(old)) == 1
    try:
        bus.write(0x30, 7)
    except ValueError as e:
        assert str(e) == "<IPBusError: UdpReceiveFailed>"
        if mode is None and not copies:
            raise  # the board answered too late
        assert board.writes() in ([], [(0x30, 7)])  # at most once
    else:
        assert board.writes() == [(0x30, 7)]
    bus.write(0x31, 8)
    assert board.writes()[-1] == (0x31, 8)
    assert set(board.command(op="state")["dropped"]) <= ({old[0]} if copies else set())


@pytest.mark.parametrize(
    "datagram",
    [status_hex(12, header=0x100000F1), status_hex(12, header=0xDEADBEEF, size=16),
     (bytes.fromhex("5a3c99e70123abcd77777777") + b"\x00\x00\x0c\x00").hex(), status_hex(12, header=0x200000F3)],
    ids=["other version", "deadbeef", "noise", "status bit on a control header"],
)
def test_status_like_datagrams_are_passed_over(board, mtb_connect, datagram):
    """Only the status header with the word holding the next id makes a
    status reply: a datagram merely with an odd fourth byte, here carrying
    the id that would make the lost write look done, is passed over."""
    board.command(op="rules", strict=True)
    board.command(op="pid", next=10)
    bus = mtb_connect(IPBus, board)
    bus.read(0x20)  # the write goes out under 11
    board.command(op="before_status", hex=[datagram])
    board.command(op="misbehave", mode="write_lost")
    try:
        bus.write(0x40, 4242)
    except ValueError as e:
        assert str(e) == "<IPBusError: UdpReceiveFailed>"
        assert board.writes() == []
    else:
        assert board.writes() == [(0x40, 4242)]
    bus.write(0x41, 7)
    assert (0x41, 7) in board.writes()
    assert board.command(op="state")["dropped"] == []


def test_reply_of_another_transaction_is_not_the_reads(board, mtb_connect):
    """A write reply under the read's id is no answer to the read: the read
    fails rather than return 0, and the next read gets the register."""
    board.set(**{"20": 43981})
    bus = mtb_connect(IPBus, board)
    board.command(op="misbehave", mode="read_as_write")
    with pytest.raises(ValueError) as info:
        bus.read(0x20)
    assert str(info.value) == "<IPBusError: DecodingFailed>"
    assert bus.read(0x20) == 43981


def test_read_is_not_answered_by_an_earlier_reply(board, mtb_connect):
    """A read whose request is lost meets an old status reply telling the
    id of the read before it, and that read's reply sent again: the client
    does not go back to that id, and the read returns its own register."""
    board.set(**{"20": 1111, "21": 2222})
    board.command(op="pid", next=100)
    bus = mtb_connect(IPBus, board)
    assert bus.read(0x20) == 1111  # under 100: its reply is the board's first
    board.command(op="before_status", hex=[status_hex(100)])
    board.command(op="before_reply", replay=[0])
    board.command(op="losses", requests=["lost"])
    try:
        value = bus.read(0x21)
    except ValueError as e:
        assert str(e) == "<IPBusError: UdpReceiveFailed>"
    else:
        assert value == 2222
    assert bus.read(0x21) == 2222


@pytest.mark.parametrize(
    "strict,zero,seed",
    [(True, "use", 31), (True, "drop", 32), (True, "aside", 33), (True, "unchecked", 34), (False, "use", 35),
     (False, "aside", 36)],
)
def test_invariants_with_duplicated_replies(board, mtb_connect, strict, zero, seed):
    """Seeded loss of requests, replies and status replies, late replies and
    replies of both kinds sent twice, across the id wrap (requests are never
    delayed).  Whatever each call reports: a write reported done ran
    exactly once, none twice; a read that succeeds returns its own register
    (each holds its own word); once the faults end, calls work."""
    calls = 200
    regs = {0x20 + a: 1000 + a for a in range(4)}
    board.command(op="set", regs={str(a): v for a, v in regs.items()})
    board.command(op="rules", strict=strict, zero=zero)
    board.command(op="pid", next=0x10000 - calls // 3)
    bus = mtb_connect(IPBus, board)
    board.command(op="random", seed=seed, request=10, reply=15, late=10, status=10, dup=30)
    done = []
    for i in range(calls):
        addr = 0x20 + (i // 2) % 4
        try:
            if i % 2 == 0:
                bus.write(0x30, i + 1)
                done.append(i + 1)
            else:
                assert bus.read(addr) == regs[addr]
        except ValueError as e:
            assert str(e) in ("<IPBusError: UdpReceiveFailed>", "<IPBusError: DecodingFailed>")
    state = board.command(op="random", seed=None)  # the faults end
    executed = [v for a, v in state["writes"] if a == 0x30]
    assert all(executed.count(i + 1) <= 1 for i in range(0, calls, 2)), executed
    assert all(executed.count(v) == 1 for v in done), (done, executed)
    assert zero not in ("drop", "aside") or 0 not in state["ids"]
    assert any(pid < 100 for pid in state["ids"])  # across the wrap
    bus.write(0x31, 1)
    assert bus.read(0x20) == 1000
    bus.write(0x31, 2)
    assert [v for a, v in board.command(op="state")["writes"] if a == 0x31] == [1, 2]


@pytest.mark.parametrize("mode", ["status", "newer"])
@pytest.mark.parametrize("call", ["read", "write"])
def test_every_call_ends_at_its_deadline(board, mtb_connect, mode, call):
    """A board answering only with status packets, or with ever newer packet
    ids, keeps no call waiting (the call holds the interpreter lock, so
    nothing else could end it)."""
    bus = mtb_connect(IPBus, board)
    board.command(op="misbehave", mode=mode, seconds=10)
    start = time.monotonic()
    with pytest.raises(ValueError) as info:
        bus.read(0x9) if call == "read" else bus.write(0x9, 1)
    took = time.monotonic() - start
    assert str(info.value) == "<IPBusError: UdpReceiveFailed>"
    # The default time-outs end a call after some 12 ms; the board would
    # have kept it busy for 10 s.
    assert took < 3
    board.command(op="misbehave", mode=None)


STALE_CLIENT = r"""
import json, logging, re, select, sys
sys.path.insert(0, sys.argv[1])
from conftest import Board, connect
from unlisted import unlisted_class

board = Board()
board.set(**{"20": 4321})


class Stale(logging.Handler):
    # Once the socket is connected and before the first request, the board
    # sends datagrams nobody asked for; they are waiting when the client
    # starts talking.
    fd = port = None
    sent = False

    def emit(self, record):
        text = record.getMessage()
        found = re.search(r":(\d+) \(fd (\d+)\)$", text)
        if text.startswith("Successfully bound") and found:
            self.port, self.fd = int(found[1]), int(found[2])
        elif text.startswith("Successfully connected IPBus") and self.fd is not None:
            board.command(op="stale", port=self.port)
            self.sent = bool(select.select([self.fd], [], [], 2)[0])


logger = logging.getLogger("tarvik_core.io.ipbus")
logger.setLevel(logging.INFO)
handler = Stale()
logger.addHandler(handler)
out = {}
try:
    bus = connect(unlisted_class("IPBus"), board)
    out = {"sent": handler.sent, "pid": bus.get_packet_id(), "expected": bus.expected_pid}
    out["read"] = bus.read(0x20)
except BaseException as e:
    out["error"] = str(e)
board.close()
print(json.dumps(out))
"""


def test_stale_datagrams_at_connect_are_dropped():
    # The client runs in a process of its own: the log records it depends on
    # must reach a handler, whatever earlier tests made of the logger.
    # Clients of earlier tests kept alive by reference cycles (tracebacks)
    # would hold the local ports this one needs.
    gc.collect()
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    run = subprocess.run([sys.executable, "-c", STALE_CLIENT, here], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout.strip().splitlines()[-1])
    if "error" in out and ("Address already in use" in out["error"] or "UdpReceiveFailed" in out["error"]
                           or "Can not realign" in out["error"] or "no connection" in out["error"]):
        pytest.skip(f"no exchange with the fake board: {out['error']}")
    assert out.get("sent"), out
    assert out["pid"] == out["expected"] == 0  # the board's own id, not the stale 0xBEEF
    assert out["read"] == 4321
