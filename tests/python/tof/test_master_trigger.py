"""MasterTrigger against a fake board: field access, trigger set-up,
event read-out from the FIFO and the counter tables."""
import time

import pytest

HEADER, FOOTER = 0xAAAAAAAA, 0x55555555


@pytest.fixture
def mt(tc, board, mtb_connect):
    return mtb_connect(tc.tof.MasterTrigger, board)


def packet(event_id=7, trig=0x0040, rb0=1 << 31, rb1=1, board_mask=0b111, hits=(0x00020001, 0x00000003)):
    return [HEADER, event_id, 11, 12, 13, (trig << 16) | 0xBEEF, rb0, rb1, board_mask, *hits, 0x1234, FOOTER]


def test_class_shape(tc):
    cls = tc.tof.MasterTrigger
    assert tc.tof.__all__.index("MasterTrigger") >= 0
    assert cls.__text_signature__ == "(target_address)"
    assert cls.set_ltb_ch_mask.__doc__.startswith("Set a channel mask for a LTB. \n\n# Arguments\n")
    assert cls.__dict__["lost_rate"].__doc__.startswith("Get the lost global trigger rate in Hz\n\n")
    with pytest.raises(TypeError, match="argument 'target_address'"):
        cls(5)
    with pytest.raises(BaseException, match="^Unable to connect to 127.0.0.1: "):
        cls("127.0.0.1")


def test_fields_and_thresholds(mt, board):
    board.set(**{"14": 0x80000000, "16": 0x11223344, "248": 0})
    mt.set_cortina_thresh(300)
    assert board.regs()[0x16] == 0x112C3344
    assert mt.get_cortina_thresh() == 44
    assert mt.set_lt_link_en3(5) == 5 and mt.get_lt_link_en3() == 5
    assert mt.set_lt_link_automask(False) is True
    mt.set_configurable_trigger(1)
    assert board.regs()[0x14] == 0x90000000 and mt.get_configurable_trigger() == 1
    mt.set_configurable_trigger(2)
    assert board.regs()[0x14] == 0x80000000
    assert mt.set_zelk_trigger_prescale(0.1) == pytest.approx(0.10000000149011612, abs=0)
    assert board.regs()[0x248] == 0x199999A0
    assert mt.set_zelk_trigger_prescale(0.5) == 0.5 and mt.get_zelk_trigger_prescale() == 0.5
    board.set(**{"248": 0xFFFFFFFF})
    assert mt.get_zelk_trigger_prescale() == 1.0
    mt.set_poisson_trigger(1000)
    assert board.regs()[0x09] == 42949
    mt.set_any_trigger(1)
    assert board.regs()[0x40] == 1
    mt.set_trace_suppression(False)
    assert mt.get_trace_suppression() == 1
    mt.set_trace_suppression(True)
    assert mt.get_trace_suppression() == 0
    mt.ignore_tiu_busy = 1
    assert mt.ignore_tiu_busy == 8
    mt.tiu_busy_ignore = True
    assert mt.tiu_busy_ignore is True
    mt.set_ltb_ch_mask(24, 5)
    assert board.regs()[0x68] == 5
    assert set(mt.get_ltb_links_ready()) == {0, 1, 2, 3, 4}


@pytest.mark.parametrize("mode", ["write_late", "write_drop", "write_lost"])
@pytest.mark.parametrize("first_pid", [10, 0xFFFF])
@pytest.mark.parametrize(
    "call,addr", [("trigger", 0x08), ("reset_daq", 0x10), ("reset_ltb_counters", 0x39), ("reset_rb_counters", 0xFF)]
)
def test_pulse_acts_once_per_call(tc, board, mtb_connect, call, addr, mode, first_pid):
    """The board acts on every write of a pulse register: each call writes
    it exactly once, whether the reply of the first write comes late or is
    lost (the board took it) or its request is lost (sent again).  A read
    comes first, so the write's id follows a reply: a lost request right
    after a status query told the id is not sent again (old replies to
    that query would tell the same id as a board that took the write)."""
    board.command(op="pid", next=first_pid - 1)
    mt = mtb_connect(tc.tof.MasterTrigger, board)
    mt.get_trace_suppression()
    board.command(op="misbehave", mode=mode)
    getattr(mt, call)()
    getattr(mt, call)()
    assert board.writes() == [(addr, 1), (addr, 1)]


PULSES = [("trigger", 0x08), ("reset_daq", 0x10), ("reset_ltb_counters", 0x39), ("reset_rb_counters", 0xFF)]


def pulse_requests(board, addr):
    """Ids of the write requests to `addr` that reached the board."""
    return [pid for pid, a in board.command(op="state")["received"] if a == addr]


@pytest.mark.parametrize("mode", [None, "write_drop", "write_lost"])
@pytest.mark.parametrize("zero", ["use", "drop", "aside"])
@pytest.mark.parametrize("call,addr", PULSES)
def test_pulse_after_the_last_id_acts_once(tc, board, mtb_connect, call, addr, zero, mode):
    """After a write under 0xFFFF a board that reserves id 0 expects 1 (and
    drops a request under 0, or carries it out without counting it); one
    that uses 0 expects 0.  The next call asks the board, goes out under the
    id it expects and fires once, whatever of it is lost."""
    board.command(op="rules", strict=True, zero=zero)
    board.command(op="pid", next=0xFFFF)
    mt = mtb_connect(tc.tof.MasterTrigger, board)
    getattr(mt, call)()
    board.command(op="misbehave", mode=mode)
    after = 0 if zero == "use" else 1
    if mode == "write_lost":
        # Its id came from a status query: old replies to that query tell
        # the same id as a board that never saw the write, which may as
        # well have fired.  It is not sent again; the next call fires.
        with pytest.raises(ValueError) as info:
            getattr(mt, call)()
        assert str(info.value) == "<IPBusError: UdpReceiveFailed>"
        assert board.writes() == [(addr, 1)]
        getattr(mt, call)()
        assert board.writes() == [(addr, 1), (addr, 1)]
        assert pulse_requests(board, addr)[1:] == [after, after]
        return
    getattr(mt, call)()
    assert board.writes() == [(addr, 1), (addr, 1)]
    assert pulse_requests(board, addr)[1:] == [after]


@pytest.mark.parametrize(
    "zero,mode", [("drop", None), ("drop", "write_lost"), ("aside", "write_lost"), ("aside", "write_drop")]
)
@pytest.mark.parametrize("call,addr", PULSES)
def test_pulse_under_id_0_that_cannot_be_told_raises(tc, board, mtb_connect, call, addr, zero, mode):
    """A board that reserves id 0 expects 1 whatever became of a write under
    0: without the write's reply, the call raises and does not send it
    again, rather than report a pulse that may not have fired.  (The
    client sends nothing under 0 to such a board unless told to.)"""
    board.command(op="rules", strict=True, zero=zero)
    board.command(op="pid", next=1)
    mt = mtb_connect(tc.tof.MasterTrigger, board)
    mt.set_packet_id(0)
    board.command(op="misbehave", mode=mode)
    with pytest.raises(ValueError) as info:
        getattr(mt, call)()
    assert str(info.value) == "<IPBusError: UdpReceiveFailed>"
    assert board.writes() == ([(addr, 1)] if mode == "write_drop" else [])
    assert pulse_requests(board, addr) == [0]
    getattr(mt, call)()  # under the board's next id, 1
    assert pulse_requests(board, addr) == [0, 1]
    assert len(board.writes()) == (2 if mode == "write_drop" else 1)


@pytest.mark.parametrize("lost", [1, 3])
@pytest.mark.parametrize("mode", ["write_lost", "write_drop"])
@pytest.mark.parametrize("first_pid", [10, 0xFFFF])
@pytest.mark.parametrize("call,addr", PULSES)
def test_pulse_acts_once_when_status_replies_are_lost_too(tc, board, mtb_connect, call, addr, first_pid, mode, lost):
    """A call whose write request or reply is lost, and the status replies
    after it too, asks the board again within its deadline: the board tells
    whether it took the write, and the pulse fires once (its request sent
    again only when it was lost), under the id the board expects."""
    board.command(op="rules", strict=True)
    board.command(op="pid", next=first_pid - 1)
    mt = mtb_connect(tc.tof.MasterTrigger, board)
    mt.get_trace_suppression()  # the pulse's id then follows a reply
    board.command(op="misbehave", mode=mode, lose_status=lost)
    start = time.monotonic()
    try:
        getattr(mt, call)()
    except ValueError:
        # A board too slow for the call's deadline may leave it unsure, but
        # it asks until then: never given up before its 10 ms.
        assert time.monotonic() - start >= 0.010
        raise
    assert board.writes() == [(addr, 1)]
    assert pulse_requests(board, addr) == [first_pid] * (2 if mode == "write_lost" else 1)
    getattr(mt, call)()
    assert board.writes() == [(addr, 1), (addr, 1)]
    assert board.command(op="state")["dropped"] == []


def test_argument_errors_touch_no_register(mt, board):
    before = len(board.writes())
    for call, exc, text in [
        (lambda: mt.set_ltb_ch_mask(25, 1), ValueError, "Mask has to be in range 0-24!"),
        (lambda: mt.set_ltb_ch_mask(256, 1), OverflowError, "out of range integral type conversion attempted"),
        (lambda: mt.set_any_trigger(-1), OverflowError, None),
        (lambda: mt.set_any_trigger(4294967296), OverflowError, None),
        (lambda: mt.set_zelk_any_trigger(0.5, 1), TypeError, "argument 'use_beta'"),
        (lambda: setattr(mt, "tiu_busy_ignore", 1), TypeError, "argument 'bsy'"),
        (lambda: setattr(mt, "swap_rb_link_ids", "x"), TypeError, "argument 'swap'"),
        (lambda: setattr(mt, "tiu_emulation_mode_bsy_cnt", "x"), TypeError, "argument 'cycles'"),
        (lambda: setattr(mt, "tiu_timeout_cnt", "x"), TypeError, "argument 'value'"),
        (lambda: delattr(mt, "tiu_timeout_cnt"), AttributeError, "can't delete attribute"),
        (lambda: mt.tiu_emulation_mode, AttributeError, None),
        (lambda: setattr(mt, "rate", 1), AttributeError, None),
    ]:
        with pytest.raises(exc) as info:
            call()
        if text:
            assert text in str(info.value)
    assert len(board.writes()) == before


def test_trigger_combination(mt, board):
    mt.set_zelk_any_trigger(0.5, True)
    regs = board.regs()
    assert regs[0x14] == 0x03080303 and regs[0x40] == 0x80000000 and regs[0x0B] & 1
    mt.stop_all_triggers()
    regs = board.regs()
    assert regs[0x14] == 0x02080303 and regs[0x40] == 0 and regs[0x249] == 0 and regs[0x0B] == 0


def test_standard_event_readout(tc, mt, board):
    board.command(op="fifo", words=packet())
    board.set(**{"13": 14 << 16})
    ev = mt.get_event(False, True, False)
    assert ev.event_id == 7
    assert ev.rb_link_ids == [31, 32]
    assert len(ev.trigger_hits) == 3  # masks paired with the 3 board bits
    # Both halves of every hit word are kept: 4 masks.
    assert len(ev.pack().payload) - len(tc.events.TofEvent().pack().payload) == 4 * 2
    # Below 12 queued units there is no event: an empty one is returned.
    board.set(**{"13": 11 << 16})
    empty = mt.get_event(False, False, False)
    assert empty.event_id == 0 and empty.trigger_hits == [] and empty.rb_link_ids == []


def test_debug_event_readout(tc, mt, board, capfd):
    board.set(**{"13": 0})
    with pytest.raises(ValueError, match="^<MasterTriggerError: EventQueueEmpty>$"):
        mt.get_event(False, False, True)
    words = packet()
    board.command(op="fifo", words=words)
    board.set(**{"13": ((2 * len(words)) << 16) | 1})
    ev = mt.get_event(False, False, True)
    assert ev.event_id == 7 and ev.rb_link_ids == [31, 32]
    # An upper half of 0 is left out: 3 masks.
    assert len(ev.pack().payload) - len(tc.events.TofEvent().pack().payload) == 3 * 2
    assert capfd.readouterr().out == ""


def test_broken_header_raises(mt, board):
    board.command(op="fifo", words=[0xDEAD] + packet()[1:])
    board.set(**{"13": 14 << 16})
    with pytest.raises(ValueError) as info:
        mt.get_event(False, False, False)
    assert str(info.value) == '<MasterTriggerError : "PackageHeaderIncorrect">'


def test_counter_tables(mt, board, capfd):
    board.set(**{"f3": 0x0000FF00, "fe": 0x2A00, "38": 16777215})
    rb = mt.get_rb_event_cnts()
    assert sorted(rb) == list(range(50)) and rb[5] == 255 and rb[49] == 42
    lines = capfd.readouterr().out.splitlines()
    assert lines[0].startswith("╭") and lines[-1].startswith("╰")
    # Columns as wide as "RB 45"; the third column is right-aligned.
    assert lines[1] == "│ RB 0  ┆ RB 1  ┆  RB 2 ┆ RB 3  ┆ RB 4  │"
    assert lines[2] == "╞═══════╪═══════╪═══════╪═══════╪═══════╡"
    assert lines[5] == "│ RB 5  ┆ RB 6  ┆  RB 7 ┆ RB 8  ┆ RB 9  │"
    assert lines[7] == "│ 255   ┆ 0     ┆     0 ┆ 0     ┆ 0     │"  # counter 5 opens band 1
    assert lines[4] == "├╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌┤"
    assert lines[0] == "╭───────┬───────┬───────┬───────┬───────╮"
    assert len([l for l in lines if l.startswith("│")]) == 20
    lt = mt.get_ltb_event_cnts()
    assert lt[24] == 16777215
    out = capfd.readouterr().out
    assert "16777215" in out and len([l for l in out.splitlines() if l.startswith("│")]) == 10
    mt.reset_rb_counters()
    assert capfd.readouterr().out == (
        "<MTBRegister [pulse]:\n  address : ff\n  mask    : 1\n  descr   : Reset RB counters 1-49>\n"
    )
    assert board.regs()[0xFF] == 1


def test_reentrant_call_fails_with_borrow_error(mt, board):
    """A logging handler reached from inside a call cannot use the object."""
    import logging

    seen = []

    class Handler(logging.Handler):
        def emit(self, record):
            try:
                mt.get_packet_id()
            except RuntimeError as e:
                seen.append(str(e))

    logger = logging.getLogger("tarvik_core.tof.master_trigger")
    handler = Handler(level=logging.WARNING)
    logger.addHandler(handler)
    try:
        board.set(**{"13": 0})
        mt.get_event(False, False, False)  # no event: a warning is logged
    finally:
        logger.removeHandler(handler)
    assert seen == ["Already borrowed"]
    assert isinstance(mt.get_packet_id(), int)  # free again afterwards
