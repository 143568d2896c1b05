import logging
import pathlib

import pytest

from malformed_toml import MALFORMED_DOCUMENTS, is_parse_error_log
from unlisted import unlisted_class

DECODING_ERROR = "<SerializationError : TomlDecodingError>"


@pytest.fixture
def cls(tc):
    return unlisted_class("SorvexSettings")


def toml_part(settings):
    # The text form without its "<SorvexSettings: <SorvexSettings :" line and the closing ">>".
    text = repr(settings)
    assert text.startswith("<SorvexSettings: <SorvexSettings :\n") and text.endswith(">>")
    return text[len("<SorvexSettings: <SorvexSettings :\n") : -2]


def test_defaults(cls):
    s = cls()
    text = repr(s)
    assert str(s) == text
    assert "\nrun_analysis_engine = true\n" in text
    for absent in ("config_version", "rb_controls_pb_and_ltb", "verification_runtime_sec", "verification_run"):
        assert absent not in text
    assert "\n[analysis_engine_settings]\n" in text
    assert "cfd_fraction = 0.20000000298023224\n" in text
    with pytest.raises(TypeError):
        cls(1)


def test_default_text_reads_back(cls, tmp_path):
    path = tmp_path / "settings.toml"
    path.write_text(toml_part(cls()))
    back = cls.from_file(str(path))
    assert repr(back) == repr(cls())
    assert cls.from_file(filename=str(path)) is not None


def test_byte_order_mark_and_unknown_keys(cls, tmp_path):
    body = "surprise = [1, 2]\n" + toml_part(cls()) + "\n[mtb_settings.more]\nx = 'y'\n"
    path = tmp_path / "bom.toml"
    path.write_bytes(b"\xef\xbb\xbf" + body.encode())
    back = cls.from_file(str(path))
    assert repr(back) == repr(cls())


def test_optional_keys_read(cls, tmp_path):
    path = tmp_path / "opt.toml"
    path.write_text('config_version = "flight-7"\nverification_run = false\n' + toml_part(cls()))
    text = repr(cls.from_file(str(path)))
    assert 'config_version = "flight-7"\n' in text
    assert "verification_run = false\n" in text


def test_nan_settings_keep_their_sign(cls, tmp_path):
    import math
    import tomllib

    path = tmp_path / "settings.toml"
    body = toml_part(cls())
    for key, value in (("cfd_fraction", "-nan"), ("integration_window", "+nan"), ("pedestal_thresh", "nan"),
                       ("tot_threshold_high", "-nan")):
        start = body.index(f"\n{key} = ", body.index("[analysis_engine_settings]")) + 1
        body = body[:start] + f"{key} = {value}" + body[body.index("\n", start):]
    path.write_text(body)
    # Our reading, written out again, and the standard library's reading of both texts agree.
    text = toml_part(cls.from_file(str(path)))
    ours, theirs = tomllib.loads(text), tomllib.loads(body)
    for key, negative in (("cfd_fraction", True), ("integration_window", False), ("pedestal_thresh", False),
                          ("tot_threshold_high", True)):
        for doc in (ours, theirs):
            value = doc["analysis_engine_settings"][key]
            assert math.isnan(value) and (math.copysign(1.0, value) < 0) == negative, key
    assert "\ncfd_fraction = -nan\n" in text and "\npedestal_thresh = nan\n" in text


@pytest.mark.parametrize(
    "make_file,log_start",
    [
        (lambda d, body: str(d / "nope.toml"), "Unable to open "),
        (lambda d, body: str(d), "Unable to read "),
        (lambda d, body: (d / "a").write_text(body) and str(d / "a") + "\0.toml", "Unable to open "),
        (lambda d, body: (d / "bad.toml").write_bytes(b"staging_dir = '\xff'\n") and str(d / "bad.toml"), "Unable to read "),
        (lambda d, body: (d / "empty.toml").write_text("") or str(d / "empty.toml"), "Can't interpret toml! "),
        (
            lambda d, body: (d / "short.toml").write_text(body.replace("trace_suppression = true\n", ""))
            and str(d / "short.toml"),
            "Can't interpret toml! ",
        ),
    ],
)
def test_failures_raise_decoding_error_and_log(cls, tmp_path, caplog, make_file, log_start):
    path = make_file(tmp_path, toml_part(cls()))
    with caplog.at_level(logging.ERROR, logger="tarvik_core.tof.settings"):
        with pytest.raises(ValueError) as info:
            cls.from_file(path)
    assert str(info.value) == DECODING_ERROR
    records = [r for r in caplog.records if r.name == "tarvik_core.tof.settings"]
    assert len(records) == 1 and records[0].levelno == logging.ERROR
    assert records[0].getMessage().startswith(log_start)


def test_missing_key_is_named_in_log(cls, tmp_path, caplog):
    path = tmp_path / "empty.toml"
    path.write_text("")
    with caplog.at_level(logging.ERROR, logger="tarvik_core.tof.settings"):
        with pytest.raises(ValueError):
            cls.from_file(str(path))
    assert "missing field `staging_dir`" in caplog.records[-1].getMessage()


def test_filename_must_be_str(cls, tmp_path):
    with pytest.raises(TypeError, match="argument 'filename'"):
        cls.from_file(pathlib.Path(tmp_path / "x.toml"))
    with pytest.raises(TypeError):
        cls.from_file()
    assert cls.from_file.__text_signature__ == "(filename)"
    assert cls.from_file.__doc__.startswith("Read settings from a .toml file")


@pytest.mark.parametrize("char", ["\u00a1", "\u00e9", "\u0499", "\u2d6e", "\u3042", "\u3167"])
def test_non_ascii_after_a_value_is_refused(cls, tmp_path, char):
    # Characters the TOML parser once checked with undefined behaviour.
    path = tmp_path / "settings.toml"
    path.write_text(f"extra = 0{char}\n" + toml_part(cls()), encoding="utf-8")
    with pytest.raises(ValueError, match="^" + DECODING_ERROR + "$"):
        cls.from_file(str(path))


@pytest.mark.parametrize("text", MALFORMED_DOCUMENTS)
def test_malformed_document_is_refused_by_the_parser(cls, tmp_path, caplog, text):
    path = tmp_path / "settings.toml"
    path.write_bytes(text.encode())
    with caplog.at_level(logging.ERROR, logger="tarvik_core.tof.settings"):
        with pytest.raises(ValueError, match="^" + DECODING_ERROR + "$"):
            cls.from_file(str(path))
    records = [r for r in caplog.records if r.name == "tarvik_core.tof.settings"]
    assert len(records) == 1 and is_parse_error_log(records[0].getMessage())
