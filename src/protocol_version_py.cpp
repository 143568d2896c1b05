// Python face of ProtocolVersion: an enumeration class listed in no module.
#include "protocol_version.hpp"
#include "python/enum.hpp"

namespace py = tk::py;

TK_PY_CLASS(tk::ProtocolVersion, "ProtocolVersion",
            "The Protocol version is designed in such \na way that we can \"hijack\" an existing \nfield, using the "
            "most significant digits.\nIt uses the 2 most significant bits of a byte.",
            py::enumeration<tk::ProtocolVersion>(py::Hash::None, /*with_from_u8=*/false));
