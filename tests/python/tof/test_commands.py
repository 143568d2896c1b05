import gzip
import logging

import pytest

from enum_table import check_enum_table

CODES = [
    ("Unknown", 0), ("Ping", 1), ("Moni", 2), ("Kill", 4), ("ResetConfigWDefault", 5), ("SubmitConfig", 6),
    ("SetDataPublisherConfig", 20), ("SetLTBThresholds", 21), ("SetMTConfig", 22), ("SetTofRunConfig", 23),
    ("SetTofRBConfig", 24), ("SetAnalysisEngineConfig", 27), ("SetPreampBias", 28),
    ("SetTOFEventBuilderConfig", 29), ("DataRunStop", 30), ("DataRunStart", 31), ("StartValidationRun", 32),
    ("GetFullWaveforms", 41), ("UnspoolEventCache", 44), ("RBCalibration", 53), ("RestartSorvexRBClients", 60),
    ("Listen", 70), ("Staging", 71), ("Lock", 80), ("Unlock", 81), ("SendTofEvents", 90), ("NoSendTofEvents", 91),
    ("SendRBWaveforms", 92), ("NoSendRBWaveforms", 93), ("SetRBChannelMask", 99), ("ShutdownRB", 100),
    ("ChangeNextRunConfig", 101), ("ShutdownRAT", 102), ("ShutdownRATPair", 103), ("ShutdownCPU", 104),
    ("UploadConfig", 105), ("UploadConfigDiff", 106), ("RunScriptAlfa", 107), ("RunScriptBravo", 108),
    ("RunScriptCharlie", 109), ("RunScriptWhiskey", 110), ("RunScriptTango", 111), ("RunScriptFoxtrott", 112),
    ("RequestSorvexSettings", 113),
]
TARGET = "tarvik_core.tof.commands"


@pytest.fixture
def T(tc):
    return tc.tof


def test_code_table(T):
    cls = T.TofCommandCode
    check_enum_table(cls, "TofCommandCode", CODES)
    assert [n for n in vars(cls) if isinstance(getattr(cls, n), cls)] == [n for n, _ in CODES]
    names = dict((c, n) for n, c in CODES)
    for b in range(256):
        assert repr(cls.from_u8(b)) == "TofCommandCode." + names.get(b, "Unknown")
    assert cls.ShutdownRB == 100 and cls.ShutdownRB != 101 and not (cls.ShutdownRB == 356)
    assert int(cls.RequestSorvexSettings) == 113


def test_new_command_and_code_property(T):
    c = T.TofCommand()
    assert c.command_code == T.TofCommandCode.Unknown and c.get_cc_u8() == 0
    assert c.to_bytestream() == bytes([0xAA, 0xAA, 0, 0, 0x55, 0x55])
    with pytest.raises(TypeError, match="argument 'command_code': 'int' object cannot be converted to 'TofCommandCode'"):
        c.command_code = 30
    c.command_code = T.TofCommandCode.DataRunStop
    assert c.get_cc_u8() == 30
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del c.command_code
    assert repr(c) == "<PyWrapper: <TofCommand\n  cmd code : <TofCommandCode: DataRunStop>>>"


def test_decoding(T, caplog):
    cmd = T.TofCommand.from_bytestream(b"\x00\xaa\xaa\x64\x02\x03\x0f\x55\x55", 1)
    assert cmd.command_code == T.TofCommandCode.ShutdownRB and cmd.to_bytestream()[4:6] == b"\x03\x0f"
    assert T.TofCommand.from_bytestream([0xAA, 0xAA, 3, 0, 0x55, 0x55], 0).command_code == T.TofCommandCode.Unknown
    with caplog.at_level(logging.ERROR, logger=TARGET):
        for stream, pos, err in [
            (b"\x00\xaa\xaa\x64\x00\x55\x55", 0, "HeadInvalid"),
            (b"\xaa\xaa\x64\x00\x54\x55", 0, "TailInvalid"),
            (b"\xaa\xaa\x64\x02\x03", 0, "StreamTooShort"),
        ]:
            with pytest.raises(ValueError, match=f"^Unable to deserialize bytestream! <SerializationError : {err}>$"):
                T.TofCommand.from_bytestream(stream, pos)
    assert [r.getMessage() for r in caplog.records] == [
        "The given position 0 does not point to a valid header signature of 43690",
        "After parsing the event, we found an invalid tail signature 21844",
    ]
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        T.TofCommand.from_bytestream("aaaa", 0)
    with pytest.raises(OverflowError):
        T.TofCommand.from_bytestream(b"", -1)


def test_packing(tc, T, caplog):
    c = T.TofCommand.from_bytestream(bytes([0xAA, 0xAA, 1, 3, 7, 8, 9, 0x55, 0x55]), 0)
    p = c.pack()
    assert p.packet_type == tc.packets.TofPacketType.TofCommand and len(p.payload) == 9
    wire = c.wrap_n_pack()
    assert len(wire) == 18 and wire[:9] == bytes([0xAA, 0xAA, 0x8C, 9, 0, 0, 0, 0xAA, 0xAA])
    back = T.TofCommand.from_tofpacket(p)
    assert back.to_bytestream() == c.to_bytestream()
    other = T.TofRunConfig().pack()
    with caplog.at_level(logging.ERROR):
        with pytest.raises(OSError, match="^Unable to unpack TofPacket! <SerializationError : IncorrectPacketType>$"):
            T.TofCommand.from_tofpacket(other)
    with pytest.raises(TypeError):
        T.TofCommand.from_tofpacket(5)
    assert "Pack self into a TofPacket" in T.TofCommand.pack.__doc__
    for _ in range(20):
        r = T.TofCommand.from_random()
        assert T.TofCommand.from_bytestream(r.to_bytestream(), 0).to_bytestream() == r.to_bytestream()


@pytest.mark.parametrize(
    "call, code, payload",
    [
        (lambda t: t.stop_run(), "DataRunStop", b""),
        (lambda t: t.start_run(), "DataRunStart", b""),
        (lambda t: t.restore_default_config(), "ResetConfigWDefault", b""),
        (lambda t: t.shutdown_rb(5), "ShutdownRB", b"\x05"),
        (lambda t: t.shutdown_rb(rb=46), "ShutdownRB", b"\x2e"),
        (lambda t: t.shutdown_all_rbs(), "ShutdownRB", b""),
        (lambda t: t.shutdown_rat(1), "ShutdownRAT", bytes([3, 15])),
        (lambda t: t.shutdown_rat(rat=16), "ShutdownRAT", bytes([46, 44])),
        (lambda t: t.shutdown_ratpair(0, 3), "ShutdownRATPair", bytes([2, 4, 46, 44])),
        (lambda t: t.shutdown_ratpair(pdu=0, pduchannel=7), "ShutdownRATPair", bytes([16, 25, 8, 30])),
        (lambda t: t.shutdown_ratpair(2, 5), "ShutdownRATPair", bytes([16, 25, 8, 30])),
        (lambda t: t.shutdown_tofcpu(), "ShutdownCPU", b""),
        (lambda t: t.restart_sorvexrb([]), "RestartSorvexRBClients", b""),
        (lambda t: t.restart_sorvexrb(rbs=[4, 2, 4]), "RestartSorvexRBClients", bytes([4, 2, 4])),
        (lambda t: t.enable_verification_run(True), "StartValidationRun", b"\x01"),
        (lambda t: t.enable_verification_run(enabled=False), "StartValidationRun", b"\x00"),
        (lambda t: t.run_action_alfa(), "RunScriptAlfa", b""),
        (lambda t: t.run_action_bravo(), "RunScriptBravo", b""),
        (lambda t: t.run_action_charlie(), "RunScriptCharlie", b""),
        (lambda t: t.run_action_whiskey(), "RunScriptWhiskey", b""),
        (lambda t: t.run_action_tango(), "RunScriptTango", b""),
        (lambda t: t.run_action_foxtrott(), "RunScriptFoxtrott", b""),
        (lambda t: t.request_sorvex_settings(), "RequestSorvexSettings", b""),
    ],
)
def test_builders(T, call, code, payload):
    c = call(T)
    assert c.command_code == getattr(T.TofCommandCode, code)
    b = c.to_bytestream()
    assert b[2] == int(getattr(T.TofCommandCode, code)) and b[3] == len(payload) and b[4:-2] == payload


def test_builder_texts_and_misses(T, caplog):
    assert str(T.shutdown_rat(1)) == (
        "<PyWrapper: <TofCommand\n  cmd code : <TofCommandCode: ShutdownRAT>\n Sending shutdown command to RBs [3, 15]>>")
    assert repr(T.shutdown_all_rbs()).endswith("Sending shutdown command to RBs []>>")
    assert "Sending" not in repr(T.shutdown_tofcpu())
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger=TARGET):
        assert T.shutdown_rat(0) is None
        assert T.shutdown_rat(21) is None
        assert T.shutdown_ratpair(4, 3) is None
        assert T.shutdown_ratpair(1, 7) is None
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (30, "Using hardcoded ratrb map!"), (40, "Don't know RBs in RAT 0"),
        (30, "Using hardcoded ratrb map!"), (40, "Don't know RBs in RAT 21"),
        (30, "Using hardcoded ratrb map!"), (30, "Using hardcoded rat-pdu map!"),
        (40, "Don't know that there is a RAT connected to PDU 4!"),
        (30, "Using hardcoded ratrb map!"), (30, "Using hardcoded rat-pdu map!"),
        (40, "Don't know that there is a RAT connected to PDU 1, channel 7!"),
    ]


def test_builder_argument_errors(T):
    with pytest.raises(OverflowError):
        T.shutdown_rb(300)
    with pytest.raises(OverflowError):
        T.shutdown_rat(-1)
    with pytest.raises(TypeError, match="argument 'enabled'"):
        T.enable_verification_run(1)
    with pytest.raises(ValueError, match="At most 255 RB ids"):
        T.restart_sorvexrb(list(range(256)))
    assert len(T.restart_sorvexrb([1] * 255).to_bytestream()) == 261


def test_board_id_strings_and_docs(T):
    assert [T.to_board_id_string(i) for i in (0, 1, 7, 46, 100, 123)] == [
        "RB00", "RB01", "RB07", "RB46", "RB100", "RB123"]
    assert T.to_board_id_string(rb_id=4294967295) == "RB4294967295"
    assert T.stop_run.__doc__ == "Stop the current active run and idle"
    assert T.shutdown_tofcpu.__doc__ == 'Send the \'sudo shutdown now command to\nthe TOF main computer ("TOFCPU")'
    names = [n for n in T.__all__ if n in (
        "to_board_id_string", "start_run", "stop_run", "restart_sorvexrb", "enable_verification_run",
        "shutdown_all_rbs", "shutdown_rat", "shutdown_ratpair", "shutdown_rb", "shutdown_tofcpu",
        "run_action_alfa", "run_action_bravo", "run_action_charlie", "run_action_whiskey", "run_action_tango",
        "run_action_foxtrott", "request_sorvex_settings", "restore_default_config", "apply_settings_diff")]
    assert names[0] == "to_board_id_string" and names[-1] == "apply_settings_diff" and len(names) == 19


def test_apply_settings_diff(tc, T, tmp_path):
    base = "".join(f"key{i} = {i}\n" for i in range(30))
    a, b = tmp_path / "default.toml", tmp_path / "modified.toml"
    a.write_text(base)
    b.write_text(base.replace("key12 = 12", "key12 = 1200"))
    c = T.apply_settings_diff(str(a), modified=str(b))
    assert c.command_code == T.TofCommandCode.UploadConfigDiff
    payload = c.to_bytestream()[4:-2]
    assert payload == tc.io.create_compressed_diff(str(a), str(b))
    copy = tmp_path / "copy.toml"
    copy.write_text(base)
    tc.io.apply_diff_to_file(payload, str(copy))
    assert copy.read_text() == b.read_text()
    assert gzip.decompress(T.apply_settings_diff(str(a), str(a)).to_bytestream()[4:-2]) == (
        b"--- original\n+++ modified\n")
    b.write_text("".join(f"other{i * 7919 % 1000} = {i * 31337}\n" for i in range(60)))
    with pytest.raises(ValueError, match="^Command payload is too long! Sorry, you have to split this up in "
                                         "multiple changes!$"):
        T.apply_settings_diff(str(a), str(b))
    with pytest.raises(FileNotFoundError):
        T.apply_settings_diff(str(a), str(tmp_path / "missing.toml"))
