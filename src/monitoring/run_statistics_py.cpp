// Python face of RunStatistics (submodule monitoring): made and printed.
#include "monitoring/run_statistics.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;

TK_PY_CLASS(tk::RunStatistics, "RunStatistics", "Keep track of run related statistics, errors",
            py::constructor<tk::RunStatistics>(),
            py::text_form<tk::RunStatistics, py::ReprStyle::ClassName>());
