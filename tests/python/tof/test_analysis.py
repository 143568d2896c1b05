import numpy as np
import pytest

from tof_event_bytes import event_bytes

BYTE_LISTS = ["c_hit", "c_hit_cbe", "c_hit_umb", "c_hit_cor", "c_thit", "c_rblink", "c_miss_hit", "c_nc_pid"]
COUNTERS = ["n_mangled", "n_timed_out", "nhit", "no_hitmiss", "one_hitmiss", "two_hitmiss", "extra_hits",
            "n_events", "n_hits", "first_event_t", "last_event_t"]


@pytest.fixture
def analysis(tc, analysis_db):
    return tc.tof.TofAnalysis()


def test_new_analysis(analysis):
    a = analysis
    assert repr(a) == str(a) == "<TofAnalysis: <TofAnalysis [nevents: 0]>>"
    assert a.n_events == 0 and a.first_event_t == 2**64 - 1 and a.last_event_t == 0
    assert a.beta_analysis is True and a.pid_inner is None and a.pid_outer is None
    assert a.occupancy == {k: 0 for k in range(1, 161)}
    assert a.occupancy_t == {k: 0 for k in range(1, 161)}
    assert a.event_stati == {}
    for name in BYTE_LISTS:
        arr = getattr(a, name)
        assert isinstance(arr, np.ndarray) and arr.dtype == np.uint8 and arr.size == 0
    assert a.hit_cache_len == 0
    assert a.cuts.void


def test_docs(tc, analysis_db):
    t = tc.tof.TofAnalysis
    assert t.add_event.__text_signature__ == "($self, ev)"
    assert t.clear_hit_stats.__text_signature__ == "($self)"
    assert t.c_thit.__doc__ == "This is the number of TRIGGER hits/event for each seen event"


def test_without_database(tc, monkeypatch, tmp_path):
    monkeypatch.setenv("TARVIK_DB_URL", str(tmp_path / "missing.sqlite"))
    with pytest.raises(BaseException) as info:
        tc.tof.TofAnalysis()
    assert type(info.value).__name__ == "InternalError"


def test_add_event(tc, analysis):
    ev = tc.events.TofEvent()
    analysis.add_event(ev)
    assert analysis.n_events == 1
    assert analysis.c_hit.tolist() == [0] and analysis.hit_cache_len == 1
    assert analysis.no_hitmiss == 1
    ((status, count),) = analysis.event_stati.items()
    assert isinstance(status, tc.events.EventStatus) and count == 1
    assert analysis.first_event_t == analysis.last_event_t == ev.timestamp48
    assert "nevents: 1" in repr(analysis)
    with pytest.raises(TypeError, match="ev"):
        analysis.add_event(analysis)


@pytest.mark.parametrize("name", COUNTERS)
def test_counter_properties(analysis, name):
    setattr(analysis, name, 2**64 - 1)
    assert getattr(analysis, name) == 2**64 - 1
    with pytest.raises(OverflowError):
        setattr(analysis, name, -1)
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        setattr(analysis, name, "x")
    with pytest.raises(AttributeError, match="can't delete attribute"):
        delattr(analysis, name)


@pytest.mark.parametrize("name", ["skip_mangled", "skip_timeout", "cuts"])
def test_other_settable_properties_cannot_be_deleted(analysis, name):
    with pytest.raises(AttributeError, match="can't delete attribute"):
        delattr(analysis, name)
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        setattr(analysis, name, 3)


@pytest.mark.parametrize("name", ["beta_analysis", "pid_inner", "occupancy", "event_stati", "cache", "c_hit"])
def test_read_only_properties(analysis, name):
    with pytest.raises(AttributeError):
        setattr(analysis, name, 1)


def test_skip_timeout(tc, analysis):
    analysis.skip_timeout = True
    assert analysis.skip_timeout is True
    with pytest.raises(TypeError):
        analysis.skip_timeout = 1


def test_cuts_are_copies(tc, analysis):
    c = analysis.cuts
    c.thru_going = True
    assert analysis.cuts.void
    analysis.cuts = c
    assert analysis.cuts.thru_going
    analysis.add_event(tc.events.TofEvent())
    assert analysis.cuts.nevents == 1 and c.nevents == 0
    assert analysis.hit_cache_len == 0  # refused: no hits for the topological stage
    with pytest.raises(TypeError):
        analysis.cuts = 3


def test_merges(tc, analysis):
    other = tc.tof.TofAnalysis()
    other.add_event(tc.events.TofEvent())
    analysis.add_other_hit_cache(other)
    analysis.add_other_event_stati(other)
    analysis.add_other_occupancy(other)
    analysis.add_other_occupancy_t(other)
    analysis.add_other_cache(other)
    analysis.add_other_paddle_cache(other)
    assert analysis.c_hit.tolist() == [0]
    assert list(analysis.event_stati.values()) == [1]
    analysis.clear_hit_stats()
    assert analysis.hit_cache_len == 0
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        analysis.add_other_occupancy(analysis)
    with pytest.raises(TypeError, match="other"):
        analysis.add_other_cache(3)


def test_cache_is_a_copy(tc, analysis):
    cache = analysis.cache
    analysis.add_event(tc.events.TofEvent())
    assert analysis.cache.get_f32_data("edep_cbe").size == 1
    assert cache.get_f32_data("edep_cbe").size == 0


def test_cache_class(tc, analysis):
    t = tc.tof.TofAnalysisCache
    with pytest.raises(TypeError):
        t()
    assert t.keys() == ["dist", "x_outer", "y_outer", "z_outer", "x_inner", "y_inner", "z_inner", "pid_inner",
                        "pid_outer", "cos_theta", "cos2_theta", "beta", "t_outer", "t_inner", "t_diff",
                        "phase_delay", "edep", "edep_panel", "edep_umb", "edep_cor", "edep_cbe"]
    c = analysis.cache
    assert c.beta == [] and c.pid_inner == b"" and c.pid_outer == b""
    beta = c.get_f32_data("beta")
    assert beta.dtype == np.float32 and beta.size == 0
    for name in ("phase_delay", "pid_inner", "edep_panel"):
        assert c.get_f32_data(name) is None
    assert c.get_f32_data("ph_delay").size == 0
    assert c.get_u8_data("pid_outer").dtype == np.uint8
    with pytest.raises(KeyError, match="No key with name dist! See .keys"):
        c.get_u8_data("dist")
    assert c.get_f32_data_panel("edep_panel", 3) is None
    assert c.get_f32_data_panel("edep", 3).size == 0
    with pytest.raises(BaseException) as info:
        c.get_f32_data_panel("edep", 22)
    assert type(info.value).__name__ == "InternalError"
    with pytest.raises(OverflowError):
        c.get_f32_data_panel("edep", 256)
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        c.add_other(c)
    c.add_other(analysis.cache)
    c.clear()
    with pytest.raises(AttributeError):
        c.beta = []
    with pytest.raises(AttributeError):
        del c.beta


def test_paddle_cache_class(tc, analysis, caplog):
    t = tc.tof.TofAnalysisPaddleCache
    with pytest.raises(TypeError):
        t()
    assert t.keys() == ["charge2d", "amp2d", "amp_a", "amp_b", "time_a", "time_b", "charge_a", "charge_b", "bl_a",
                        "bl_b", "bl_a_rms", "bl_b_rms", "x0", "t0", "edep", "pos_edep"]
    p = analysis.paddle_cache
    assert p.amp_a == {k: [] for k in range(1, 161)}
    assert p.charge2d[5] == []
    with caplog.at_level("ERROR"):
        with pytest.raises(KeyError, match="TofAnalysisPaddleCache does not have a key with name amp_a!"):
            p.get("amp_a")
    assert "Getting amp_a is not implemented yet!" in caplog.text
    assert p.get_f32_data("charge2d", 5) is None
    assert p.get_f32_data("amp_a", 5).size == 0
    assert p.cache_size(5) == 0
    p.clear("amp_a", 5)
    with pytest.raises(KeyError, match="No key with name nope"):
        p.clear("nope", 5)
    for call in (lambda: p.get_f32_data("amp_a", 0), lambda: p.cache_size(161), lambda: p.clear("t0", 200)):
        with pytest.raises(BaseException) as info:
            call()
        assert type(info.value).__name__ == "InternalError"
    with pytest.raises(OverflowError):
        p.cache_size(256)


def test_refused_event_changes_nothing(tc, analysis):
    def event(ts32, dsi_j_mask, masks):
        # No hits, trigger masks as given.
        raw = event_bytes(ts32=ts32, dsi_j_mask=dsi_j_mask, masks=masks)
        return tc.events.TofEvent.from_bytestream(raw, 0)

    analysis.add_event(event(100, 1, [1]))  # DSI 1, J 1, pair (1, 2): paddle 1
    before = {name: getattr(analysis, name) for name in COUNTERS}
    stati, occupancy_t = analysis.event_stati, analysis.occupancy_t
    lists = {name: getattr(analysis, name).tolist() for name in BYTE_LISTS}
    assert occupancy_t[1] == 1
    # DSI 3 has no paddle: the event is refused before anything counts.
    with pytest.raises(BaseException) as info:
        analysis.add_event(event(5, 1 << 10, [1]))
    assert type(info.value).__name__ == "InternalError"
    assert {name: getattr(analysis, name) for name in COUNTERS} == before
    assert analysis.event_stati == stati and analysis.occupancy_t == occupancy_t
    assert {name: getattr(analysis, name).tolist() for name in BYTE_LISTS} == lists
