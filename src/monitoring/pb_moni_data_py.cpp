// Python face of PBMoniData and PBMoniDataSeries (submodule monitoring).
#include "monitoring/pb_moni_data.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using PB = tk::PBMoniData;

// Exposes the power-board record to Python. Each of the six rail getters returns a three-element
// array of voltage, current and power. The flat per-component names such as p3v6_preamp_v come
// from keys(), not from these getters.
TK_PY_CLASS(PB, "PBMoniData", "Sensors on the power boards (PB)\n\nEach RAT has a single PB",
            py::constructor<PB>(),
            py::record_interface<PB, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<PB>(),
            py::getter<&PB::timestamp>("timestamp", ""),
            py::getter<&PB::pds_temp>("pds_temp", ""),
            py::getter<&PB::pas_temp>("pas_temp", ""),
            py::getter<&PB::nas_temp>("nas_temp", ""),
            py::getter<&PB::shv_temp>("shv_temp", ""),
            py::getter<&PB::p3v6_preamp_vcp>("p3v6_preamp_vcp", ""),
            py::getter<&PB::n1v6_preamp_vcp>("n1v6_preamp_vcp", ""),
            py::getter<&PB::p3v4f_ltb_vcp>("p3v4f_ltb_vcp", ""),
            py::getter<&PB::p3v4d_ltb_vcp>("p3v4d_ltb_vcp", ""),
            py::getter<&PB::p3v6_ltb_vcp>("p3v6_ltb_vcp", ""),
            py::getter<&PB::n1v6_ltb_vcp>("n1v6_ltb_vcp", ""));

// Series type over PBMoniData records, built the same way as the other monitoring series.
TK_PY_CLASS(tk::MoniSeries<PB>, "PBMoniDataSeries", "", py::series_interface<PB>());
