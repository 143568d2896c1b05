// Python face of ReadoutBoard.
#include "database/readout_board.hpp"
#include "python/bind.hpp"

namespace tk::py {

// A file-system path argument: a str, or an object with __fspath__ that
// gives one.
struct PathText {
  std::string text;
};
template <>
struct is_plain<PathText> : std::true_type {};
template <>
struct Converter<PathText> {
  static PathText from(PyObject* o) {
    // A str is taken as it is. Any other object needs __fspath__; if that lookup fails, its error
    // is cleared and the conversion failure is reported against "PyString".
    if (PyUnicode_Check(o)) return {to_utf8(o)};
    Ref has = Ref::steal(PyObject_GetAttrString(o, "__fspath__"));
    if (!has) {
      PyErr_Clear();
      cannot_convert(o, "PyString");
    }
    Ref path = check(PyOS_FSPath(o));
    // os.fspath may return bytes. Those are refused too, so only text paths reach
    // load_calibration.
    if (!PyUnicode_Check(path.get())) cannot_convert(o, "PyString");
    return {to_utf8(path.get())};
  }
};

}  // namespace tk::py

namespace py = tk::py;
using tk::ReadoutBoard;

namespace {

std::optional<std::vector<ReadoutBoard>> all_boards() {
  auto boards = ReadoutBoard::all();
  // A broken board invariant becomes a Python InternalError. An empty optional from
  // ReadoutBoard::all is passed through unchanged.
  if (!boards) throw py::InternalError(boards.error().message);
  return std::move(*boards);
}

std::unordered_map<uint8_t, ReadoutBoard> boards_by_id() {
  auto boards = ReadoutBoard::all_as_dict();
  if (!boards) throw py::InternalError(boards.error().message);
  return std::move(*boards);
}

// to_string already starts with "<ReadoutBoard:", so the repr shows that text inside a second pair
// of brackets.
std::string board_repr(const ReadoutBoard& rb) { return "<ReadoutBoard: " + rb.to_string() + ">"; }

void load_calibration(ReadoutBoard& rb, py::PathText path) {
  auto r = rb.load_calibration(path.text);
  if (r) return;
  // The LoadError flag picks the Python exception: internal failures raise InternalError and the
  // rest go to value_error. A missing calibration file is not an error at all.
  if (r.error().internal) throw py::InternalError(r.error().message);
  py::value_error(r.error().message);
}

}  // namespace

TK_PY_CLASS(ReadoutBoard, "ReadoutBoard", "A Readoutboard with paddles connected",
            py::constructor<ReadoutBoard>(), py::repr<&board_repr>(), py::getter<&ReadoutBoard::rb_id>("rb_id", nullptr),
            py::getter<&ReadoutBoard::dsi>("dsi", nullptr), py::getter<&ReadoutBoard::j>("j", nullptr),
            py::getter<&ReadoutBoard::mtb_link_id>("mtb_link_id", nullptr),
            py::getter<&ReadoutBoard::paddle12>("paddle12", nullptr),
            py::getter<&ReadoutBoard::paddle34>("paddle34", nullptr),
            py::getter<&ReadoutBoard::paddle56>("paddle56", nullptr),
            py::getter<&ReadoutBoard::paddle78>("paddle78", nullptr),
            py::static_method<&all_boards>("all", "()", nullptr),
            py::static_method<&boards_by_id>("all_as_dict", "()", nullptr),
            py::method<&load_calibration>("load_calibration", "(path)",
                                          "Load a calibration file for this specific Readoutboard"));
