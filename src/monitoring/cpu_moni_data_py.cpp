// Python face of CPUMoniData and CPUMoniDataSeries (submodule monitoring).
#include "monitoring/cpu_moni_data.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using CPU = tk::CPUMoniData;

// Each field has a getter under its own name, except timestamp, which appears as timestamp_py.
// cpu_freq comes as one four-element array, core 0 first, while get() splits it into
// cpu_freq0..cpu_freq3.
TK_PY_CLASS(CPU, "CPUMoniData", "",
            py::constructor<CPU>(),
            py::record_interface<CPU, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<CPU>(),
            py::getter<&CPU::uptime>("uptime", ""),
            py::getter<&CPU::disk_usage>("disk_usage", ""),
            py::getter<&CPU::cpu_freq>("cpu_freq", ""),
            py::getter<&CPU::cpu_temp>("cpu_temp", ""),
            py::getter<&CPU::cpu0_temp>("cpu0_temp", ""),
            py::getter<&CPU::cpu1_temp>("cpu1_temp", ""),
            py::getter<&CPU::mb_temp>("mb_temp", ""),
            py::getter<&CPU::timestamp>("timestamp_py", ""));

// Series of CPUMoniData records; their timestamp, absent from the wire, is set by the series
// loader.
TK_PY_CLASS(tk::MoniSeries<CPU>, "CPUMoniDataSeries", "", py::series_interface<CPU>());
