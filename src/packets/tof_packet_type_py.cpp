// Python face of TofPacketType.
#include "packets/tof_packet_type.hpp"
#include "python/enum.hpp"

namespace py = tk::py;

// Built from the EnumTraits value table in tof_packet_type.hpp, with hashing by code.
TK_PY_CLASS(tk::TofPacketType, "TofPacketType",
            "Types of serializable data structures used\nthroughout the TOF system. ",
            py::enumeration<tk::TofPacketType>(py::Hash::Code));
