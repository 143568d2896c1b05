// Python faces of the run-settings enumerations and configuration records.
#include "python/enum.hpp"
#include "tof/config.hpp"

namespace py = tk::py;

TK_PY_CLASS(tk::BuildStrategy, "BuildStrategy", "", py::enumeration<tk::BuildStrategy>());
TK_PY_CLASS(tk::TofOperationMode, "TofOperationMode", "", py::enumeration<tk::TofOperationMode>());
