"""PAMoniData specifics: 16 temperatures and biases, their properties and
text form."""
import struct

BIG = 3.4028234663852886e38


def wire(board=0, temps=(0.0,) * 16, biases=(0.0,) * 16):
    return struct.pack("<HB16f16fH", 0xAAAA, board, *temps, *biases, 0x5555)


def test_properties(tc):
    PA = tc.monitoring.PAMoniData
    assert PA.temps.__doc__ == "The temperature for the 16 preamp channels "
    assert PA.biases.__doc__ == "Pramp bias voltages (mV) for the 16 channels"
    assert not hasattr(PA, "timestamp")
    r = PA()
    assert r.board_id == 0 and r.temps == [BIG] * 16 and r.biases == [BIG] * 16
    assert r.get("temps1") == BIG and r.get("board_id") == 0.0
    r = PA.from_bytestream(wire(4, [25.5] * 16, [58.25] * 16), 0)
    assert r.temps == [25.5] * 16 and r.biases == [58.25] * 16
    assert r.get("temps16") == 25.5 and r.get("biases1") == 58.25 and r.board_id == 4
    keys = PA.keys()
    assert len(keys) == 34 and keys[0] == "board_id" and keys[-1] == "timestamp"
    for bad in ("temps17", "temps0", "temps01"):
        try:
            r.get(bad)
        except KeyError:
            continue
        raise AssertionError(bad)


def test_text_form(tc):
    PA = tc.monitoring.PAMoniData
    lines = str(PA()).split("\n")
    assert lines[1] == "  Board ID : 0"
    assert lines[3].startswith("  T1   : ") and lines[3].endswith(" [°C]")
    assert "340282" not in lines[3]
    assert lines[20] == "  V1   : 340282346638528859811704183484516925440.000 [V]"
    temps = [23.456, -5.0, 123.4] + [0.0] * 13
    text = str(PA.from_bytestream(wire(temps=temps, biases=[58.25] * 16), 0))
    assert "  T1   : 23.46 [°C]\n  T2   : -5.00 [°C]\n  T3   : 123.40 [°C]" in text
    assert "  T16  : 0.00 [°C]" in text
    assert text.endswith("  V16  : 58.250 [V]>>")
