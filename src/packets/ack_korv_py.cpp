// Python face of AckKorv: listed in no module; its objects keep their
// defaults for life.
#include "packets/ack_korv.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;

namespace {
py::PyBytes body(const tk::AckKorv& a) { return {a.body}; }
}  // namespace

TK_PY_CLASS(tk::AckKorv, "AckKorv", "The acknowledgement packet used within the \nkorv code",
            py::constructor<tk::AckKorv>(),
            py::getter<&body>("body", ""),
            py::getter<&tk::AckKorv::header>("header", ""),
            py::getter<&tk::AckKorv::ack_type>("ack_type", ""),
            py::getter<&tk::AckKorv::ret_code1>("ret_code1", ""),
            py::getter<&tk::AckKorv::ret_code2>("ret_code2", ""),
            py::text_form<tk::AckKorv, py::ReprStyle::ClassName>());
