// Python face of LTBMoniData and LTBMoniDataSeries (submodule monitoring).
#include "monitoring/ltb_moni_data.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using LTB = tk::LTBMoniData;

// Getters are listed for the five sensor values and the loader-set timestamp; board_id gets none
// in this list.
TK_PY_CLASS(LTB, "LTBMoniData", "Sensors on the LTB",
            py::constructor<LTB>(),
            py::record_interface<LTB, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<LTB>(),
            py::getter<&LTB::trenz_temp>("trenz_temp", ""),
            py::getter<&LTB::ltb_temp>("ltb_temp", ""),
            py::getter<&LTB::thresh0>("thresh0", ""),
            py::getter<&LTB::thresh1>("thresh1", ""),
            py::getter<&LTB::thresh2>("thresh2", ""),
            py::getter<&LTB::timestamp>("timestamp", ""));

// Binds the series of these records through the shared series interface; each record's timestamp
// there comes from the series loader, not from the wire.
TK_PY_CLASS(tk::MoniSeries<LTB>, "LTBMoniDataSeries", "", py::series_interface<LTB>());
