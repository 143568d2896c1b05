// Python face of TofDetectorStatus: read-only words and the record interface.
#include "python/bind.hpp"
#include "python/record.hpp"
#include "tof/detector_status.hpp"

namespace py = tk::py;
using S = tk::TofDetectorStatus;

// Every word is exposed read-only under its field name, so Python code cannot change a status it
// has been handed. The shared record interface from python/record.hpp supplies the rest of the
// class's behaviour, with the PyWrapper repr style. The constructor builds a record whose ten
// words are 0, as the field defaults give.
TK_PY_CLASS(S, "TofDetectorStatus",
            "Report dead channels/non-active detectors\nfor the TOF system\n\nThe A channel of a paddle is "
            "paddle_id - 1, its B channel paddle_id - 159.\nA dead channel is 0, an active one 1.",
            py::constructor<S>(),
            py::getter<&S::channels000_031>("channels000_031", ""),
            py::getter<&S::channels032_063>("channels032_063", ""),
            py::getter<&S::channels064_095>("channels064_095", ""),
            py::getter<&S::channels096_127>("channels096_127", ""),
            py::getter<&S::channels128_159>("channels128_159", ""),
            py::getter<&S::channels160_191>("channels160_191", ""),
            py::getter<&S::channels192_223>("channels192_223", ""),
            py::getter<&S::channels224_255>("channels224_255", ""),
            py::getter<&S::channels256_297>("channels256_297", ""),
            py::getter<&S::channels298_319>("channels298_319", ""),
            py::record_interface<S, py::ReprStyle::PyWrapper>());
