"""Module start-up: one module object per process, registration order, the
logging bridge."""
import logging
import subprocess
import sys
import textwrap

import pytest

import tarvik_core

SUBMODULES = ["events", "monitoring", "packets", "tof", "tracker", "io", "db", "stats", "algo", "calibration"]


def test_root_all_and_version():
    assert tarvik_core.__all__ == ["get_version"] + SUBMODULES
    assert tarvik_core.get_version() == "0.11.43"
    assert tarvik_core.get_version.__module__ == "tarvik_core"
    assert tarvik_core.get_version.__text_signature__ == "()"
    with pytest.raises(TypeError):
        tarvik_core.get_version(1)
    assert tarvik_core.__doc__.endswith("Currently, this contains only the analysis \nfunctions")


@pytest.mark.parametrize("name", SUBMODULES)
def test_submodules(name):
    sub = getattr(tarvik_core, name)
    assert sub.__name__ == name
    assert sub.__doc__ == ""
    # __all__ is made with the first addition.
    for item in getattr(sub, "__all__", []):
        assert hasattr(sub, item)
    assert sys.modules.get(name) is not sub and f"tarvik_core.{name}" not in sys.modules


REGISTRATION = {
    "events": "TofHit TrackerHit RBEventHeader RBEvent RBWaveform EventStatus DataType TofEvent TelemetryEvent "
    "strip_id EventQuality TriggerType LTBThreshold mt_event_get_timestamp_abs48",
    "monitoring": "EventBuilderHB EventBuilderHBSeries DataSinkHB DataSinkHBSeries MasterTriggerHB "
    "MasterTriggerHBSeries PAMoniData PAMoniDataSeries PBMoniData PBMoniDataSeries MtbMoniData MtbMoniDataSeries "
    "LTBMoniData LTBMoniDataSeries RBMoniData RBMoniDataSeries CPUMoniData CPUMoniDataSeries RunStatistics",
    "packets": "TofPacketType TofPacket TelemetryPacketType TelemetryPacket TelemetryPacketHeader TrackerHeader "
    "PduChannel Pac1934 PduHKPacket make_systime",
    "tof": "RBPaddleID TofDetectorStatus TofCommandCode TofCommand TofOperationMode BuildStrategy PreampBiasConfig "
    "RBChannelMaskConfig TriggerConfig TofRunConfig TofCuts TofAnalysis TofAnalysisCache TofAnalysisPaddleCache "
    "AnalysisEngineSettings MasterTrigger waveform_analysis to_board_id_string start_run stop_run restart_sorvexrb "
    "enable_verification_run shutdown_all_rbs shutdown_rat shutdown_ratpair shutdown_rb shutdown_tofcpu "
    "run_action_alfa run_action_bravo run_action_charlie run_action_whiskey run_action_tango run_action_foxtrott "
    "request_sorvex_settings restore_default_config apply_settings_diff",
    "tracker": "strip_lines",
    "io": "get_all_telemetry_event_names get_runfilename get_califilename list_path_contents_sorted "
    "get_utc_timestamp get_utc_date get_rundata_from_file get_datetime get_unix_timestamp "
    "get_unix_timestamp_from_telemetry apply_diff_to_file compress_toml decompress_toml create_compressed_diff "
    "VXFrameObject VXFrameObjectType VXFrame DataSourceKind VXReader VXWriter TofPacketReader TelemetryPacketReader",
    "db": "TofPaddle ReadoutBoard TrackerStrip TrackerStripMask TrackerStripPedestal TrackerStripTransferFunction "
    "TrackerStripCmnNoise TofPaddleTimingConstant get_all_rbids_in_db get_hid_vid_map get_vid_hid_map "
    "get_dsi_j_ch_pid_map",
    "stats": "gamma_pdf",
    "algo": "get_max_value_idx interpolate_time fit_sine_simple",
    "calibration": "RBCalibrations",
}


@pytest.mark.parametrize("name", SUBMODULES)
def test_registration_order(name):
    sub = getattr(tarvik_core, name)
    assert sub.__all__ == REGISTRATION[name].split()
    for item in sub.__all__:
        obj = getattr(sub, item)
        if isinstance(obj, type):
            assert obj.__module__ == "builtins" and obj.__qualname__ == item
        else:
            assert obj.__module__ == name


UNLISTED = [
    "ProtocolVersion", "GPSPacket", "MagnetoMeter", "AckKorv", "IPBus", "IPBusPacketType", "SorvexSettings",
    "RBCalibrationFlightT", "RBCalibrationFlightV", "TrackerDAQHSKPacket", "TrackerDAQTempPacket",
    "TrackerEventIDEchoPacket", "TrackerTempLeakPacket",
]


@pytest.mark.parametrize("name", UNLISTED)
def test_classes_listed_in_no_module(name):
    for sub in SUBMODULES:
        assert name not in getattr(tarvik_core, sub).__all__
        assert not hasattr(getattr(tarvik_core, sub), name)


def test_same_object_on_reimport_and_through_submodule_initialisers():
    import importlib

    assert importlib.import_module("tarvik_core") is tarvik_core
    # Re-running the exported initialisers hands out the cached modules.
    import importlib.machinery
    import importlib.util

    path = tarvik_core.__file__
    for name in ["tarvik_core", "events", "packets"]:
        loader = importlib.machinery.ExtensionFileLoader(name, path)
        spec = importlib.util.spec_from_file_location(name, path, loader=loader)
        mod = loader.create_module(spec)
        expected = tarvik_core if name == "tarvik_core" else getattr(tarvik_core, name)
        assert mod is expected


def test_dotted_import_fails_attribute_import_works():
    with pytest.raises(ModuleNotFoundError):
        __import__("tarvik_core.events")
    from tarvik_core import events  # noqa: F401

    assert events is tarvik_core.events


def test_sub_interpreter_is_refused():
    code = textwrap.dedent(
        """
        import tarvik_core
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import tarvik_core")
        except Exception as e:
            print("refused:", type(e).__name__, e)
        else:
            print("imported")
        print(tarvik_core.get_version())
        """
    )
    try:
        import _xxsubinterpreters  # noqa: F401
    except ImportError:
        pytest.skip("no sub-interpreter support in this Python")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    # Our own refusal, or (from 3.12 on) the interpreter's, which stops a
    # single-phase module before its initialiser runs.
    assert "refused:" in out and "ImportError" in out
    assert "sub-interpreters" in out or "subinterpreters" in out
    assert out.strip().endswith("0.11.43")


def test_only_pyinit_symbols_are_exported():
    import shutil

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm not available")
    out = subprocess.run([nm, "-D", "--defined-only", tarvik_core.__file__], capture_output=True, text=True).stdout
    names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
    assert names == sorted(["PyInit_tarvik_core"] + [f"PyInit_{n}" for n in SUBMODULES])
    assert tarvik_core.__file__.endswith(".abi3.so")
