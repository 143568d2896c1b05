// The extension module: the root module `tarvik_core` and its ten
// submodules, each made once per process and cached, and the table of what
// each module registers, in order.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind.hpp"
#include "python/signals.hpp"
#include "python/logging.hpp"
#include "version.hpp"

namespace tk::py {

namespace {

// One row per module: its additions in registration order.  "C:" marks a
// class, "F:" a function; "T:" a class whose type object is made with the
// module but which the module does not list (a class that nothing returns,
// reachable through object.__subclasses__()).  Every entry has its class
// table or function in this build; a missing one is a broken build.
struct ModuleRow {
  const char* name;
  std::vector<const char*> additions;
};

const std::vector<ModuleRow>& registration_table() {
  static const std::vector<ModuleRow> rows{
      {"events",
       {"C:TofHit", "C:TrackerHit", "C:RBEventHeader", "C:RBEvent", "C:RBWaveform", "C:EventStatus", "C:DataType",
        "C:TofEvent", "C:TelemetryEvent", "F:strip_id", "C:EventQuality", "C:TriggerType", "C:LTBThreshold",
        "F:mt_event_get_timestamp_abs48"}},
      {"monitoring",
       {"C:EventBuilderHB", "C:EventBuilderHBSeries", "C:DataSinkHB", "C:DataSinkHBSeries", "C:MasterTriggerHB",
        "C:MasterTriggerHBSeries", "C:PAMoniData", "C:PAMoniDataSeries", "C:PBMoniData", "C:PBMoniDataSeries",
        "C:MtbMoniData", "C:MtbMoniDataSeries", "C:LTBMoniData", "C:LTBMoniDataSeries", "C:RBMoniData",
        "C:RBMoniDataSeries", "C:CPUMoniData", "C:CPUMoniDataSeries", "C:RunStatistics"}},
      {"packets",
       {"C:TofPacketType", "C:TofPacket", "C:TelemetryPacketType", "C:TelemetryPacket", "C:TelemetryPacketHeader",
        "C:TrackerHeader", "C:PduChannel", "C:Pac1934", "C:PduHKPacket", "F:make_systime", "T:AckKorv",
        "T:TrackerDAQHSKPacket", "T:TrackerDAQTempPacket", "T:TrackerTempLeakPacket", "T:TrackerEventIDEchoPacket",
        "T:GPSPacket", "T:MagnetoMeter"}},
      {"tof",
       {"C:RBPaddleID",
        "C:TofDetectorStatus",
        "C:TofCommandCode",
        "C:TofCommand",
        "C:TofOperationMode",
        "C:BuildStrategy",
        "C:PreampBiasConfig",
        "C:RBChannelMaskConfig",
        "C:TriggerConfig",
        "C:TofRunConfig",
        "C:TofCuts",
        "C:TofAnalysis",
        "C:TofAnalysisCache",
        "C:TofAnalysisPaddleCache",
        "C:AnalysisEngineSettings",
        "T:SorvexSettings",
        "C:MasterTrigger",
        "T:IPBus",
        "T:IPBusPacketType",
        "F:waveform_analysis",
        "F:to_board_id_string",
        "F:start_run",
        "F:stop_run",
        "F:restart_sorvexrb",
        "F:enable_verification_run",
        "F:shutdown_all_rbs",
        "F:shutdown_rat",
        "F:shutdown_ratpair",
        "F:shutdown_rb",
        "F:shutdown_tofcpu",
        "F:run_action_alfa",
        "F:run_action_bravo",
        "F:run_action_charlie",
        "F:run_action_whiskey",
        "F:run_action_tango",
        "F:run_action_foxtrott",
        "F:request_sorvex_settings",
        "F:restore_default_config",
        "F:apply_settings_diff"}},
      {"tracker", {"F:strip_lines"}},
      {"io",
       {"F:get_all_telemetry_event_names", "F:get_runfilename", "F:get_califilename", "F:list_path_contents_sorted",
        "F:get_utc_timestamp", "F:get_utc_date", "F:get_rundata_from_file", "F:get_datetime",
        "F:get_unix_timestamp", "F:get_unix_timestamp_from_telemetry", "F:apply_diff_to_file", "F:compress_toml",
        "F:decompress_toml", "F:create_compressed_diff", "C:VXFrameObject", "C:VXFrameObjectType", "C:VXFrame",
        "C:DataSourceKind", "C:VXReader", "C:VXWriter", "C:TofPacketReader", "C:TelemetryPacketReader"}},
      {"db",
       {"C:TofPaddle", "C:ReadoutBoard", "C:TrackerStrip", "C:TrackerStripMask", "C:TrackerStripPedestal",
        "C:TrackerStripTransferFunction", "C:TrackerStripCmnNoise", "C:TofPaddleTimingConstant",
        "F:get_all_rbids_in_db", "F:get_hid_vid_map", "F:get_vid_hid_map", "F:get_dsi_j_ch_pid_map"}},
      {"stats", {"F:gamma_pdf"}},
      {"algo", {"F:get_max_value_idx", "F:interpolate_time", "F:fit_sine_simple"}},
      {"calibration", {"C:RBCalibrations", "T:RBCalibrationFlightT", "T:RBCalibrationFlightV"}},
  };
  return rows;
}

// Appends `name` to the module's __all__ (made on the first addition), then
// sets the attribute.
void add_to_module(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  Ref all_ref;
  if (all == nullptr) {
    PyErr_Clear();
    all_ref = check(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all_ref.get()));
  } else {
    all_ref = Ref::steal(all);
  }
  if (!PyList_Check(all_ref.get())) type_error("__all__ must be a list");
  Ref n = str(name);
  check_status(PyList_Append(all_ref.get(), n.get()));
  check_status(PyObject_SetAttr(module, n.get(), value));
}

void add_function(PyObject* module, const char* module_name, const MemberDef& f) {
  // The PyMethodDef must outlive the function object: kept for the process.
  std::string sig = f.signature ? f.signature : "()";
  auto* doc = new std::string(std::string(f.name) + sig + "\n--\n\n" + (f.doc ? f.doc : ""));
  auto* def = new PyMethodDef{f.name, reinterpret_cast<PyCFunction>(f.fn), METH_VARARGS | METH_KEYWORDS,
                              doc->c_str()};
  Ref modname = str(module_name);
  Ref fn = check(PyCFunction_NewEx(def, nullptr, modname.get()));
  add_to_module(module, f.name, fn.get());
}

void fill_submodule(PyObject* module, const ModuleRow& row) {
  for (const char* entry : row.additions) {
    std::string_view e(entry);
    const char* name = entry + 2;
    if (e.starts_with("C:") || e.starts_with("T:")) {
      auto type_fn = find_class(name);
      if (type_fn == nullptr) throw InternalError(std::string("no class table for ") + name);
      PyTypeObject* t = type_fn();
      if (e.starts_with("C:")) add_to_module(module, name, reinterpret_cast<PyObject*>(t));
    } else {
      const MemberDef* f = find_function(row.name, name);
      if (f == nullptr) throw InternalError(std::string("no function ") + name + " in " + row.name);
      add_function(module, row.name, *f);
    }
  }
}

PyObject* get_version(PyObject*, PyObject*) { return PyUnicode_FromString(kVersion); }

PyMethodDef get_version_def{"get_version", get_version, METH_NOARGS,
                            "get_version()\n--\n\nThe version of the tarvik_core library."};

// One per module: made once per process, in the first interpreter only.
struct ModuleDef {
  const char* name;
  const char* doc;
  void (*init)(PyObject*, ModuleDef&);
  const ModuleRow* row = nullptr;
  std::atomic<int64_t> owner{-1};
  PyObject* cached = nullptr;
  PyModuleDef def{};
};

void init_root(PyObject* m, ModuleDef&);
void init_sub(PyObject* m, ModuleDef& d) { fill_submodule(m, *d.row); }

const char* kRootDoc =
    "The Python interface to a version of melqory, the earlier data-class library, written in C++.\n\n"
    "Currently, this contains only the analysis \nfunctions";

ModuleDef& root_def() {
  static ModuleDef d{"tarvik_core", kRootDoc, &init_root};
  return d;
}

ModuleDef& sub_def(std::string_view name) {
  static std::vector<ModuleDef*> defs = [] {
    std::vector<ModuleDef*> v;
    for (const ModuleRow& r : registration_table()) {
      auto* d = new ModuleDef{r.name, "", &init_sub};
      d->row = &r;
      v.push_back(d);
    }
    return v;
  }();
  for (ModuleDef* d : defs)
    if (name == d->name) return *d;
  throw InternalError("unknown submodule");
}

// Make step: sub-interpreter check, the cached module, or a new one.
PyObject* make_module(ModuleDef& d) {
  PyInterpreterState* interp = PyInterpreterState_Get();
  int64_t id = PyInterpreterState_GetID(interp);
  if (id == -1) throw PyErrorSet{};
  int64_t expected = -1;
  if (!d.owner.compare_exchange_strong(expected, id) && expected != id) {
    raise(PyExc_ImportError,
          "tarvik_core does not support sub-interpreters: its modules can only be initialized once per process");
  }
  if (d.cached != nullptr) {
    Py_INCREF(d.cached);
    return d.cached;
  }
  // m_size = 0: a module that keeps no per-module state.  (With -1, CPython
  // would copy the module dict on re-import instead of asking us.)
  d.def = PyModuleDef{PyModuleDef_HEAD_INIT, d.name, d.doc, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  Ref m = check(PyModule_Create(&d.def));
  d.init(m.get(), d);
  d.cached = m.get();
  Py_INCREF(d.cached);  // kept for the life of the process
  return m.release();
}

PyObject* on_exit(PyObject*, PyObject*) {
  release_free_lists();
  Py_RETURN_NONE;
}

PyMethodDef on_exit_def{"_release_free_lists", on_exit, METH_NOARGS, nullptr};

// The objects kept for reuse are freed while the interpreter still runs
// normally; objects released later during shutdown are freed at once.  If
// the exit hook cannot be registered, no objects are kept at all.
void release_free_lists_at_exit() {
  try {
    Ref fn = check(PyCFunction_NewEx(&on_exit_def, nullptr, nullptr));
    Ref registered = import_attr("atexit", "register");
    check(PyObject_CallFunctionObjArgs(registered.get(), fn.get(), nullptr));
  } catch (const PyErrorSet&) {
    PyErr_Clear();
    release_free_lists();
  } catch (const PyError&) {
    release_free_lists();
  }
}

void init_root(PyObject* m, ModuleDef&) {
  install_logging_bridge();
  install_interrupt_check();
  release_free_lists_at_exit();
  Ref modname = str("tarvik_core");
  Ref fn = check(PyCFunction_NewEx(&get_version_def, nullptr, modname.get()));
  add_to_module(m, "get_version", fn.get());
  for (const ModuleRow& r : registration_table()) {
    Ref sub;
    try {
      sub = Ref::steal(make_module(sub_def(r.name)));
    } catch (...) {
      std::string debug = "error";
      set_error_from_current_exception();
      PyObject *t, *v, *tb;
      PyErr_Fetch(&t, &v, &tb);
      if (v != nullptr) {
        if (PyObject* s = PyObject_Repr(v)) {
          debug = to_utf8(s);
          Py_DECREF(s);
        }
      }
      Py_XDECREF(t);
      Py_XDECREF(v);
      Py_XDECREF(tb);
      throw InternalError("failed to wrap pymodule: " + debug);
    }
    Ref name = check(PyModule_GetNameObject(sub.get()));
    if (!PyUnicode_Check(name.get())) type_error("module name must be a str");
    add_to_module(m, to_utf8(name.get()).c_str(), sub.get());
  }
}

PyObject* init_entry(ModuleDef& (*which)()) {
  return guard<PyObject*>(nullptr, [&] { return make_module(which()); });
}

}  // namespace

}  // namespace tk::py

#define TK_SUBMODULE_INIT(NAME)                                                         \
  PyMODINIT_FUNC PyInit_##NAME(void) {                                                  \
    return ::tk::py::init_entry([]() -> ::tk::py::ModuleDef& { return ::tk::py::sub_def(#NAME); }); \
  }

extern "C" {
PyMODINIT_FUNC PyInit_tarvik_core(void) { return ::tk::py::init_entry(&::tk::py::root_def); }
TK_SUBMODULE_INIT(events)
TK_SUBMODULE_INIT(monitoring)
TK_SUBMODULE_INIT(packets)
TK_SUBMODULE_INIT(tof)
TK_SUBMODULE_INIT(tracker)
TK_SUBMODULE_INIT(io)
TK_SUBMODULE_INIT(db)
TK_SUBMODULE_INIT(stats)
TK_SUBMODULE_INIT(algo)
TK_SUBMODULE_INIT(calibration)
}
