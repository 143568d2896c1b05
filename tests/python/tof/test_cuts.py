import logging
import math
import struct
import sys
import tomllib

import pytest

from file_size_limit import run_under_file_size_limit
from malformed_toml import MALFORMED_DOCUMENTS, is_parse_error_log

SETTINGS_INT = ["min_hit_cor", "min_hit_cbe", "min_hit_umb", "max_hit_cor", "max_hit_cbe", "max_hit_umb",
                "min_hit_all", "max_hit_all"]
SETTINGS_BOOL = ["only_causal_hits", "fh_must_be_umb", "thru_going", "fhi_not_bot", "fho_must_panel7",
                 "lh_must_panel2", "hit_high_edep"]
COUNTERS = ["nevents", "hits_total", "hits_rmvd_csl", "hits_rmvd_ls", "hit_all_acc", "hit_cbe_acc", "hit_umb_acc",
            "hit_cor_acc", "cos_theta_acc", "fh_umb_acc", "thru_going_acc", "fhi_not_bot_acc",
            "fho_must_panel7_acc", "lh_must_panel2_acc", "hit_high_edep_acc"]
FRACTIONS = ["acc_frac_hit_all", "acc_frac_hit_cbe", "acc_frac_hit_umb", "acc_frac_hit_cor", "acc_frac_cos_theta",
             "acc_frac_fh_must_be_umb", "get_frac_thru_going", "acc_frac_fhi_not_bot", "acc_frac_fho_must_panel7",
             "acc_frac_lh_must_panel2"]


@pytest.fixture
def tof(tc):
    return tc.tof


def counted(tof, n, **settings):
    """A cut set that evaluated n empty events."""
    c = tof.TofCuts()
    for k, v in settings.items():
        setattr(c, k, v)
    for _ in range(n):
        c.accept(__import__("tarvik_core").events.TofEvent())
    return c


def test_new_set(tof):
    c = tof.TofCuts()
    assert c.void is True
    assert repr(c) == str(c) == "<TofCuts: <TofCuts: (void)>>"
    assert tof.TofCuts.__doc__.endswith("Sets of cuts which can be imposed on \nTofEvents \n\n")
    assert [getattr(c, k) for k in SETTINGS_INT] == [0, 0, 0, 161, 161, 161, 0, 161]
    assert (c.min_cos_theta, c.max_cos_theta, c.ls_cleaning_t_err) == (0.0, 1.0, 42000000000.0)
    assert not any(getattr(c, k) for k in SETTINGS_BOOL)
    assert [getattr(c, k) for k in COUNTERS] == [0] * 15
    assert [getattr(c, k) for k in FRACTIONS] == [0.0] * 10
    with pytest.raises(TypeError):
        tof.TofCuts(1)


def test_method_docs(tof):
    t = tof.TofCuts
    assert t.accept.__text_signature__ == "($self, event)"
    assert t.is_compatible.__text_signature__ == "($self, other)"
    assert t.to_toml.__text_signature__ == "($self, filename)"
    assert t.from_toml.__text_signature__ == "(filename)"
    assert t.copy.__doc__ == "Return a literal full deep copy \nof the instance"
    assert t.pretty_print_efficiency.__doc__.startswith("Return a prettily formated string with \n")


def test_setters(tof):
    c = tof.TofCuts()
    c.max_hit_all = 100
    assert c.max_hit_all == 100 and not c.void
    for bad in (256, -1):
        with pytest.raises(OverflowError):
            c.max_hit_all = bad
    assert c.max_hit_all == 100
    with pytest.raises(TypeError):
        c.thru_going = 1
    c.min_cos_theta = 0.1
    assert c.min_cos_theta == pytest.approx(0.1) and c.min_cos_theta != 0.1  # stored as a 32-bit float
    c.min_cos_theta = -0.0
    c.max_hit_all = 161
    assert c.void
    c.ls_cleaning_t_err = float("nan")
    assert not c.void
    assert "assumed timing error NaN" in str(c)


@pytest.mark.parametrize("name", SETTINGS_INT + SETTINGS_BOOL + ["min_cos_theta", "max_cos_theta",
                                                                 "ls_cleaning_t_err"])
def test_settings_cannot_be_deleted(tof, name):
    c = tof.TofCuts()
    with pytest.raises(AttributeError, match="can't delete attribute"):
        delattr(c, name)


@pytest.mark.parametrize("name", COUNTERS + FRACTIONS + ["void"])
def test_read_only_attributes(tof, name):
    with pytest.raises(AttributeError):
        setattr(tof.TofCuts(), name, 1)


def test_nan_setting_is_compatible_with_nothing(tof):
    c = tof.TofCuts()
    c.min_cos_theta = float("nan")
    assert not c.void
    assert c.is_compatible(c) is False
    with pytest.raises(TypeError, match="other"):
        c.is_compatible(3)


def test_accept(tof, tc):
    c = tof.TofCuts()
    ev = tc.events.TofEvent()
    assert c.accept(ev) is True and c.nevents == 0
    c.thru_going = True
    assert c.accept(ev) is False  # no hits for the topological stage
    assert (c.nevents, c.hit_all_acc, c.thru_going_acc) == (1, 1, 0)
    assert c.acc_frac_hit_all == 1.0
    with pytest.raises(TypeError, match="event"):
        c.accept(c)


def test_sum_and_in_place_sum(tof):
    a = counted(tof, 2, thru_going=True)
    b = counted(tof, 3, thru_going=True)
    s = a + b
    assert (s.nevents, a.nevents, b.nevents) == (5, 2, 3)
    assert s.thru_going
    same = a
    a += b
    assert a is same and a.nevents == 5
    c = counted(tof, 2, thru_going=True)
    before = c
    c += c
    assert c is not before and c.nevents == 4 and before.nevents == 2


def test_unsupported_operands(tof):
    a = tof.TofCuts()
    with pytest.raises(TypeError, match="unsupported operand"):
        a + 3
    with pytest.raises(TypeError, match="unsupported operand"):
        3 + a
    with pytest.raises(TypeError, match="unsupported operand"):
        a += 3


def test_incompatible_sum(tof):
    a = counted(tof, 1, thru_going=True)
    b = counted(tof, 1, thru_going=True, max_hit_all=10)
    for op in (lambda: a + b, lambda: a.__iadd__(b)):
        with pytest.raises(BaseException, match="Cuts are not compatible!") as info:
            op()
        assert type(info.value).__name__ == "InternalError"
    assert a.nevents == 1 and b.nevents == 1


def test_copy_and_clear_stats(tof):
    a = counted(tof, 2, fh_must_be_umb=True)
    c = a.copy()
    a.clear_stats()
    assert a.nevents == 0 and a.fh_must_be_umb
    assert c.nevents == 2


def test_pretty_print_efficiency(tof):
    text = tof.TofCuts().pretty_print_efficiency()
    assert text.startswith("-- -- -- -- -- -- -- -- -- -- --\n  TOTAL EVENTS : 0")
    assert "\n    0 <= COS(THET) <= 1 : 0.00 %" in text


def test_toml_round_trip(tof, tmp_path):
    c = counted(tof, 3, thru_going=True, min_hit_umb=2, max_cos_theta=0.5, ls_cleaning_t_err=3.0)
    assert c.to_toml(str(tmp_path / "cuts")) is None
    text = (tmp_path / "cuts.toml").read_text()
    assert text.splitlines()[0] == "min_hit_cor = 0" and "\nls_cleaning_t_err = 3.0\n" in text
    back = tof.TofCuts.from_toml(str(tmp_path / "cuts.toml"))
    assert back.min_hit_umb == 2 and back.max_cos_theta == 0.5 and back.thru_going
    assert back.nevents == 0 and back.ls_cleaning_t_err == 3.0


EXTREME_DOUBLES = [1e308, -1.797e308, sys.float_info.max, -sys.float_info.max, 5e-324, -5e-324, 2.2e-308,
                   sys.float_info.min, math.nextafter(sys.float_info.min, 0.0), 1e-320, 1e125, -1e125, 1e126,
                   1e-126, -1e-126, -0.0, 0.1, 42000000000.0, math.inf, -math.inf]
EXTREME_FLOATS = [3.4028234663852886e38, -3.4028234663852886e38, 1.401298464324817e-45, -1.401298464324817e-45,
                  1.1754943508222875e-38, -0.0, math.inf]


def bits(x):
    return struct.pack("<d", x)


@pytest.mark.parametrize("index", range(len(EXTREME_DOUBLES)), ids=[repr(v) for v in EXTREME_DOUBLES])
def test_toml_extreme_values_read_back_exactly(tof, tmp_path, index):
    c = tof.TofCuts()
    c.ls_cleaning_t_err = EXTREME_DOUBLES[index]
    c.min_cos_theta = EXTREME_FLOATS[index % len(EXTREME_FLOATS)]
    c.max_cos_theta = EXTREME_FLOATS[(index + 1) % len(EXTREME_FLOATS)]
    path = tmp_path / "cuts.toml"
    c.to_toml(str(path))
    back = tof.TofCuts.from_toml(str(path))
    with open(path, "rb") as f:
        other = tomllib.load(f)
    for key in ("ls_cleaning_t_err", "min_cos_theta", "max_cos_theta"):
        assert bits(getattr(back, key)) == bits(getattr(c, key)), key
        assert bits(other[key]) == bits(getattr(c, key)), key
    # the 32-bit settings in positional notation
    for line in path.read_text().splitlines():
        if line.startswith(("min_cos_theta = ", "max_cos_theta = ")):
            assert "e" not in line.split(" = ")[1], line


def sign_bit(x):
    return math.copysign(1.0, x) < 0


@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_toml_nan_reads_back_with_its_sign(tof, tmp_path, sign):
    # A NaN with a payload too: only its sign can be written.
    payload_nan = struct.unpack("<d", struct.pack("<Q", 0x7FF0_0000_0000_0F00))[0]
    c = tof.TofCuts()
    c.ls_cleaning_t_err = math.copysign(payload_nan, sign)
    c.min_cos_theta = math.copysign(math.nan, sign)
    c.max_cos_theta = math.copysign(math.nan, -sign)
    path = tmp_path / "cuts.toml"
    c.to_toml(str(path))
    text = path.read_text()
    word = {1.0: "nan", -1.0: "-nan"}
    assert f"\nls_cleaning_t_err = {word[sign]}\n" in text
    assert f"\nmin_cos_theta = {word[sign]}\nmax_cos_theta = {word[-sign]}\n" in text
    back = tof.TofCuts.from_toml(str(path))
    with open(path, "rb") as f:
        other = tomllib.load(f)
    for key in ("ls_cleaning_t_err", "min_cos_theta", "max_cos_theta"):
        want = sign_bit(getattr(c, key))
        assert math.isnan(getattr(back, key)) and sign_bit(getattr(back, key)) == want, key
        assert math.isnan(other[key]) and sign_bit(other[key]) == want, key


def test_toml_deep_keys_of_a_legal_document_read(tof, tmp_path):
    path = tmp_path / "cuts.toml"
    tof.TofCuts().to_toml(str(path))
    deep = ".".join(f'"k{i}"' for i in range(100))
    with open(path, "a") as f:
        f.write(f"{deep} = 1\n[{'.'.join(['a'] * 200)}]\n{'.'.join(['b'] * 55)} = {{c = [1]}}\n")
    assert tof.TofCuts.from_toml(str(path)).void


def test_toml_errors(tof, tmp_path):
    with pytest.raises(ValueError) as info:
        tof.TofCuts.from_toml(str(tmp_path / "missing.toml"))
    assert str(info.value) == "<SerializationError : TomlDecodingError>"
    (tmp_path / "bad.toml").write_text("min_hit_cor = 256\n")
    with pytest.raises(ValueError, match="TomlDecodingError"):
        tof.TofCuts.from_toml(str(tmp_path / "bad.toml"))
    with pytest.raises(TypeError):
        tof.TofCuts().to_toml(3)
    with pytest.raises(FileNotFoundError, match=r"\(os error 2\)$"):
        tof.TofCuts().to_toml(str(tmp_path / "no" / "dir"))
    (tmp_path / "d.toml").mkdir()
    with pytest.raises(IsADirectoryError):
        tof.TofCuts().to_toml(str(tmp_path / "d.toml"))


def test_toml_failed_write_keeps_the_old_file(tof, tmp_path):
    # A write refused by the file-size limit stands for a full disk.
    target = tmp_path / "cuts.toml"
    target.write_text("old\n")
    r = run_under_file_size_limit(10, f"""
        try:
            tc.tof.TofCuts().to_toml({str(target)!r})
        except OSError as e:
            sys.exit(0 if "(os error 27)" in str(e) else 2)
        sys.exit(1)
        """)
    assert r.returncode == 0, r.stderr
    assert target.read_text() == "old\n"
    assert [p.name for p in tmp_path.iterdir()] == ["cuts.toml"]


def test_accept_with_hits(tc, tof):
    c = tof.TofCuts()
    c.only_causal_hits = True
    for _ in range(20):
        ev = tc.events.TofEvent.from_random()
        n = len(ev.hits)
        total, removed = c.hits_total, c.hits_rmvd_csl
        c.accept(ev)
        assert c.hits_total - total == n
        assert len(ev.hits) == n - (c.hits_rmvd_csl - removed)  # the given event is changed
    assert c.nevents == 20


@pytest.mark.parametrize("char", ["\u00a1", "\u00e9", "\u0499", "\u2d6e", "\u3042", "\u3167"])
def test_toml_non_ascii_after_a_value_is_refused(tof, tmp_path, char):
    # Characters the TOML parser once checked with undefined behaviour.
    path = tmp_path / "cuts.toml"
    tof.TofCuts().to_toml(str(path))
    text = path.read_text().replace("min_cos_theta = 0.0\n", f"min_cos_theta = 0{char}\n")
    path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError, match="TomlDecodingError"):
        tof.TofCuts.from_toml(str(path))


@pytest.mark.parametrize("text", MALFORMED_DOCUMENTS)
def test_toml_malformed_document_is_refused_by_the_parser(tof, tmp_path, caplog, text):
    path = tmp_path / "cuts.toml"
    path.write_bytes(text.encode())
    with caplog.at_level(logging.ERROR, logger="tarvik_core.tof.cuts"):
        with pytest.raises(ValueError, match="^<SerializationError : TomlDecodingError>$"):
            tof.TofCuts.from_toml(str(path))
    records = [r for r in caplog.records if r.name == "tarvik_core.tof.cuts"]
    assert len(records) == 1 and is_parse_error_log(records[0].getMessage())
