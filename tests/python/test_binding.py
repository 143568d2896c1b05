"""What every class of the module shares: type objects, docs, refusals, and
the enumeration pattern (checked on TofPacketType)."""
import functools
import weakref

import pytest

import tarvik_core

TPT = tarvik_core.packets.TofPacketType


def test_type_object_properties():
    assert TPT.__module__ == "builtins"
    assert TPT.__qualname__ == TPT.__name__ == "TofPacketType"
    assert TPT.__doc__ == "Types of serializable data structures used\nthroughout the TOF system. "
    assert TPT.__text_signature__ is None
    assert tarvik_core.packets.TofPacketType is TPT


def test_no_constructor_subclass_weakref_or_new_attributes():
    with pytest.raises(TypeError, match="^No constructor defined for TofPacketType$"):
        TPT()
    with pytest.raises(TypeError):

        class Sub(TPT):  # noqa: F841
            pass

    with pytest.raises(TypeError):
        weakref.ref(TPT.RBEvent)
    with pytest.raises(AttributeError):
        TPT.RBEvent.some_new_attribute = 1


def test_enumeration_values_identity_int_repr():
    v = TPT.RBEvent
    assert v is TPT.RBEvent  # class attributes are made once
    assert isinstance(v, TPT)
    assert int(v) == 20
    assert repr(v) == str(v) == "TofPacketType.RBEvent"
    made = TPT.from_u8(20)
    assert made == v and made is not v
    assert TPT.from_u8(7) == TPT.Unknown  # undefined codes read as Unknown


@pytest.mark.parametrize(
    "other, equal",
    [(20, True), (True, False), (21, False), (20.0, False), ("RBEvent", False), (276, False), (-236, False)],
)
def test_enumeration_equality_only_with_same_class_or_byte_ints(other, equal):
    assert (TPT.RBEvent == other) is equal
    assert (TPT.RBEvent != other) is (not equal)


def test_enumeration_ordering_is_refused_and_hash_is_the_code():
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        with pytest.raises(TypeError):
            getattr(__import__("operator"), op.strip("_"))(TPT.RBEvent, TPT.TofEvent)
    assert hash(TPT.RBEvent) == 20
    assert {TPT.RBEvent: 1}[TPT.from_u8(20)] == 1


@pytest.mark.parametrize("bad, exc", [(256, OverflowError), (-1, OverflowError), ("x", TypeError), (1.0, TypeError)])
def test_from_u8_refuses_non_bytes(bad, exc):
    with pytest.raises(exc):
        TPT.from_u8(bad)


def test_from_u8_argument_errors_name_the_parameter():
    with pytest.raises(TypeError, match="^argument 'byte': 'str' object cannot be converted to 'PyInt'$"):
        TPT.from_u8("x")
    with pytest.raises(TypeError, match="unexpected keyword argument 'b'"):
        TPT.from_u8(b=3)
    with pytest.raises(TypeError, match="missing required"):
        TPT.from_u8()
    assert TPT.from_u8(byte=23) == TPT.TofEvent
    assert TPT.from_u8.__text_signature__ == "(byte)"


@functools.cache
def _every_class():
    """All classes of the module by name: the listed ones from their submodules,
    the others among object's subclasses once something has made their types."""
    from unlisted import unlisted_class

    found = {}
    for sub in tarvik_core.__all__[1:]:
        mod = getattr(tarvik_core, sub)
        found.update({n: getattr(mod, n) for n in mod.__all__ if isinstance(getattr(mod, n), type)})
    found["ProtocolVersion"] = type(tarvik_core.events.TofHit().version)
    # A class check of an argument makes the flight calibration types.
    assemble = tarvik_core.calibration.RBCalibrations.assemble_from_flightcal
    with pytest.raises(TypeError):
        assemble(0, 0)
    with pytest.raises(TypeError):
        assemble(unlisted_class("RBCalibrationFlightT")(), 0)
    for name in ["GPSPacket", "MagnetoMeter", "AckKorv", "IPBus", "IPBusPacketType", "SorvexSettings",
                 "RBCalibrationFlightT", "RBCalibrationFlightV", "TrackerDAQHSKPacket", "TrackerDAQTempPacket",
                 "TrackerEventIDEchoPacket", "TrackerTempLeakPacket"]:
        found[name] = unlisted_class(name)
    return found


# (class, constructor signature or None, doc, whether the doc only opens with that text)
CLASS_DOCS = [
    ('AckKorv', '()', 'The acknowledgement packet used within the \nkorv code', False),
    ('AnalysisEngineSettings', '()', 'Settings to change the configuration of the analysis engine \n(pulse extraction)', False),
    ('BuildStrategy', None, 'Build Strategy\n', False),
    ('CPUMoniData', '()', '', False),
    ('CPUMoniDataSeries', '()', '', False),
    ('DataSinkHB', '()', '', False),
    ('DataSinkHBSeries', '()', '', False),
    ('DataSourceKind', None, 'Identifier for different data sources', False),
    ('DataType', None, 'A generic data type\n\nDescribe the purpose of the data. This\nis the semantics behind it.', False),
    ('EventBuilderHB', '()', '', False),
    ('EventBuilderHBSeries', '()', '', False),
    ('EventQuality', None, '', False),
    ('EventStatus', None, '', False),
    ('GPSPacket', '()', '', False),
    ('IPBus', '(target_address)', 'Implementation of an IPBus control packet', False),
    ('IPBusPacketType', None, 'The IPBus standard encodes several packet types.', True),
    ('LTBMoniData', '()', 'Sensors on the LTB', False),
    ('LTBMoniDataSeries', '()', '', False),
    ('LTBThreshold', None, 'LTB Thresholds as passed on by the MTB', False),
    ('MagnetoMeter', '()', '', False),
    ('MasterTrigger', '(target_address)', '', False),
    ('MasterTriggerHB', '()', '', False),
    ('MasterTriggerHBSeries', '()', '', False),
    ('MtbMoniData', '()', 'Monitoring the MTB', False),
    ('MtbMoniDataSeries', '()', '', False),
    ('Pac1934', None, '', False),
    ('PAMoniData', '()', 'Preamp temperature and bias data', False),
    ('PAMoniDataSeries', '()', '', False),
    ('PBMoniData', '()', 'Sensors on the power boards (PB)\n\nEach RAT has a single PB', False),
    ('PBMoniDataSeries', '()', '', False),
    ('PduChannel', None, '', False),
    ('PduHKPacket', None, '', False),
    ('PreampBiasConfig', None, 'Set preamp voltages', False),
    ('ProtocolVersion', None, 'The Protocol version is designed in such \na way that we can "hijack" an existing \nfield, using the most significant digits.', True),
    ('RBCalibrationFlightT', '()', 'smaller packet to bring through the kmu', False),
    ('RBCalibrationFlightV', '()', '', False),
    ('RBCalibrations', None, '', False),
    ('RBChannelMaskConfig', None, '', False),
    ('RBEvent', '()', 'Event data for each individual ReadoutBoard (RB)', False),
    ('RBEventHeader', '()', 'The RBEvent header gets generated once per event\nper RB. \nContains information about event id, timestamps,\netc.', False),
    ('RBMoniData', '()', 'Sensors on the individual RB\n \nThis includes temperatures, power data,\npressure, humidity\nas well as the magnetic sensors', False),
    ('RBMoniDataSeries', '()', '', False),
    ('RBPaddleID', '()', 'Squeze the rb channel - paddle mapping into 5 bytes\nfor a single RB', False),
    ('RBWaveform', '()', 'Waveform container for Tof waveforms\nThis holds the waveforms for both \npaddle ends. Fields are available to \nhold calibrated waveforms, however,\nonly adc will be saved to disk.', False),
    ('ReadoutBoard', '()', 'A Readoutboard with paddles connected', False),
    ('RunStatistics', '()', 'Keep track of run related statistics, errors', False),
    ('SorvexSettings', '()', '', False),
    ('TelemetryEvent', '()', '', False),
    ('TelemetryPacket', '()', 'A wrapper for packets from the telemetry stream\n\nThis is very compact and mostly used as an \nintermediary', False),
    ('TelemetryPacketHeader', '()', 'This gets attached to each telemetry packet \n"in front" of it, conveying meta information', False),
    ('TelemetryPacketReader', '(filenames_or_directory, dedup=False, start_time=None, end_time=None)', 'Read serialized TelemetryPackets from an existing file', True),
    ('TelemetryPacketType', None, 'Describe the contents of a byte sequence ("packet") typicially \ncrafted for telemetry. The numbers are defined by the \'korv\'\nsoftware package.', False),
    ('TofAnalysis', '()', 'A container to hold a cut selection and allows \nto walk over files and fills a number of histograms ', False),
    ('TofAnalysisCache', None, '', False),
    ('TofAnalysisPaddleCache', None, '', False),
    ('TofCommand', '()', 'A general command class with an arbitrary payload', True),
    ('TofCommandCode', None, '', False),
    ('TofCuts', '()', 'Sets of cuts which can be imposed on \nTofEvents \n\n', False),
    ('TofDetectorStatus', '()', 'Report dead channels/non-active detectors\nfor the TOF system', True),
    ('TofEvent', '()', 'Main event class for the TOF.', True),
    ('TofHit', '()', 'An extracted hit from a TofPaddle, as extracted by the \nonline software and provided algorithm', True),
    ('TofOperationMode', None, 'How to operate the readout Default mode is to request\nevents from the MasterTrigger.', True),
    ('TofPacket', '()', 'Internal Tof communication protocol.\nSimple, yet powerful', False),
    ('TofPacketReader', '(filename_or_directory, filter=None)', 'Read serialized TofPackets from an existing file or directory', True),
    ('TofPacketType', None, 'Types of serializable data structures used\nthroughout the TOF system. ', False),
    ('TofPaddle', '()', 'A single TOF paddle with 2 ends comnected', False),
    ('TofPaddleTimingConstant', '()', '', False),
    ('TofRunConfig', '()', '', False),
    ('TrackerDAQHSKPacket', '()', '', False),
    ('TrackerDAQTempPacket', '()', '', False),
    ('TrackerEventIDEchoPacket', '()', '', False),
    ('TrackerHeader', '()', 'A header ', False),
    ('TrackerHit', '()', 'Hit on a tracker strip', False),
    ('TrackerStrip', '()', 'A single Tracker strip', False),
    ('TrackerStripCmnNoise', '()', 'Common noise subtraction - pulse channels on the wafers and get the average adc. \nThe gain is available as well.', False),
    ('TrackerStripMask', '()', 'Masking of unusable strips as curated by the tracker team ', False),
    ('TrackerStripPedestal', '()', 'Measurement of tracker pedestal values for each strip', False),
    ('TrackerStripTransferFunction', '()', 'Tracker transfer functions connect the tracker adc to a measurement of energy', False),
    ('TrackerTempLeakPacket', '()', '', False),
    ('TriggerConfig', '()', '', False),
    ('TriggerType', None, '', False),
    ('VXFrame', '()', 'The central data container of the \nvexaro suite. \n\nA VXFrame can hold multiple VXFrameObjects\nand is basically a little sclerite of \nthe entire skeleton.', False),
    ('VXFrameObject', '()', 'A Vexaro object, that can be stored\nwithin a frame.\n\n_For the connaiseur_: This is basically a \nTofPacket on steroids_\n\n', False),
    ('VXFrameObjectType', None, 'The Vexaro object type determines the \nkind of object we are able to put in \na frame and ultimate (de)serialize', False),
    ('VXReader', '(filename_or_directory)', 'Read binaries written through the vexaro i/o system\n\nThe file needs to contain subsequent VXFrames.', False),
    ('VXWriter', '(filename, run_id, subrun_id=None, timestamp=None)', 'Write VXFrames to disk.\n\nOperates sequentially, frames can \nbe added one at a time, then will\nbe synced to disk.', False),
]


def test_every_class_is_in_the_doc_table():
    assert sorted(_every_class()) == sorted(row[0] for row in CLASS_DOCS)


@pytest.mark.parametrize("name, signature, doc, opens_only", CLASS_DOCS, ids=[row[0] for row in CLASS_DOCS])
def test_class_doc_and_constructor_signature(name, signature, doc, opens_only):
    cls = _every_class()[name]
    assert cls.__text_signature__ == signature
    if signature is None and doc == "":
        assert cls.__doc__ is None
    elif opens_only:
        assert cls.__doc__.startswith(doc) and len(cls.__doc__) > len(doc)
    else:
        assert cls.__doc__ == doc
    if signature is None:
        with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
            cls()
