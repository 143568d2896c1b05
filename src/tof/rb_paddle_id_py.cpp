// Python face of RBPaddleID (no repr of its own: Python's default applies).
#include "python/bind.hpp"
#include "tof/rb_paddle_id.hpp"

namespace py = tk::py;

TK_PY_CLASS(tk::RBPaddleID, "RBPaddleID", "Squeze the rb channel - paddle mapping into 5 bytes\nfor a single RB",
            py::constructor<tk::RBPaddleID>(),
            py::method<&tk::RBPaddleID::get_paddle_id>("get_paddle_id", "(channel)", ""));
