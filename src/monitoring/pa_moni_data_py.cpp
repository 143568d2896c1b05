// Python face of PAMoniData and PAMoniDataSeries (submodule monitoring).
#include "monitoring/pa_moni_data.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using PA = tk::PAMoniData;

// Exposes the preamp record. temps and biases come back as 16-element arrays, with channel 1 at
// index 0. board_id and timestamp have no getter here.
TK_PY_CLASS(PA, "PAMoniData", "Preamp temperature and bias data",
            py::constructor<PA>(),
            py::record_interface<PA, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<PA>(),
            py::getter<&PA::temps>("temps", "The temperature for the 16 preamp channels "),
            py::getter<&PA::biases>("biases", "Pramp bias voltages (mV) for the 16 channels"));

// Series type over PAMoniData records.
TK_PY_CLASS(tk::MoniSeries<PA>, "PAMoniDataSeries", "", py::series_interface<PA>());
