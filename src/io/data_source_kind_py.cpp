// Python face of DataSourceKind: a hashable enumeration class of `io`.
#include "io/data_source_kind.hpp"
#include "python/enum.hpp"

namespace py = tk::py;

namespace {
std::string kind_text(const tk::DataSourceKind& k) { return display(k); }
}  // namespace

TK_PY_CLASS(tk::DataSourceKind, "DataSourceKind",
            "Identifier for different data sources",
            py::enumeration<tk::DataSourceKind>(py::Hash::Code), py::repr<&kind_text>());
