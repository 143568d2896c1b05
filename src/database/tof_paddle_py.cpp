// Python face of TofPaddle and TrackerStrip and of the db module functions.
#include <tuple>

#include "database.hpp"
#include "python/bind.hpp"

namespace py = tk::py;
using tk::TofPaddle;
using tk::TrackerStrip;

namespace {

using Triple = std::tuple<float, float, float>;
// Copies the three array elements into a tuple, so the geometry getters below return a std::tuple
// of three floats to the binding layer in place of the std::array the record accessors give.
Triple triple(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

// Frames the record's own multi-line text form in a further "<TofPaddle: ... >" for Python's repr.
std::string paddle_repr(const TofPaddle& p) { return "<TofPaddle: " + p.to_string() + ">"; }
// These four adapters call the paddle's array-returning accessors and pass the result through
// triple; the principal, normal, center_pos and sideA_pos getters are bound to them rather than to
// the members.
Triple paddle_principal(const TofPaddle& p) { return triple(p.principal()); }
Triple paddle_normal(const TofPaddle& p) { return triple(p.normal()); }
Triple paddle_center(const TofPaddle& p) { return triple(p.center_pos()); }
Triple paddle_side_a(const TofPaddle& p) { return triple(p.sideA_pos()); }

// Same framing as paddle_repr, around the strip's text form.
std::string strip_repr(const TrackerStrip& s) { return "<TrackerStrip: " + s.to_string() + ">"; }
// Adapters for the two strip position accessors, bound below as the coordinates and
// detector_coordinates getters.
Triple strip_coordinates(const TrackerStrip& s) { return triple(s.coordinates()); }
Triple strip_detector_coordinates(const TrackerStrip& s) { return triple(s.detector_coordinates()); }

// Python receives None when the lookup yields no ids, and otherwise a bytes object built from
// them.
std::optional<py::PyBytes> all_rbids() {
  auto ids = tk::get_all_rbids_in_db();
  if (!ids) return std::nullopt;
  // The lookup result is moved into PyBytes; it is not used again after this line.
  return py::PyBytes{std::move(*ids)};
}

// Unlike all_rbids, a failed lookup does not become None: the error's message is raised as a
// Python InternalError.
std::optional<tk::DsiJChPidMap> dsi_j_ch_pid_map() {
  auto map = tk::get_dsi_j_ch_pid_map();
  if (!map) throw py::InternalError(map.error().message);
  // Reached only on success, so the returned optional always holds the moved map.
  return std::move(*map);
}

}  // namespace

// Registers TofPaddle as a Python class with a default constructor, the framed repr, three static
// loaders and getters, most bound straight to data members and the four geometry ones to the tuple
// adapters. The first string of each getter is its Python attribute name, so lowest_rb_ch appears
// in Python as lowest_rb_ch_py.
TK_PY_CLASS(
    TofPaddle, "TofPaddle", "A single TOF paddle with 2 ends comnected",
    py::constructor<TofPaddle>(), py::repr<&paddle_repr>(),
    py::static_method<&TofPaddle::all>("all", "()", "Retrieve all 160 paddles from the database "),
    py::static_method<&TofPaddle::by_rbid>(
        "by_rbid", "(rbid)",
        "Retrieve all paddles connected to a certain \nReadoutBoard from the database \n\n# Arguments \n  * rbid   : "
        "RB id of the desired ReadoutBoard (typically < 50) "),
    py::static_method<&TofPaddle::all_as_dict>("all_as_dict", "()", nullptr),
    py::getter<&TofPaddle::lowest_rb_ch>("lowest_rb_ch_py",
                                         "Get the (numerically) lower of the two \nRB channels the TOF paddle is "
                                         "connected with \nto its associate ReadoutBoard "),
    py::getter<&TofPaddle::paddle_id>("paddle_id", "The paddle id of the paddle in range [1,160]"),
    py::getter<&TofPaddle::volume_id>("volume_id",
                                      "Retrieve the volume id. The volume id is \nassigned by the simulation "),
    py::getter<&TofPaddle::panel_id>(
        "panel_id", "Retrieve the panel id.\n\nPanel 1-6  : Cube \nPanel 7-14 : Umbrella \nPanel > 14 : Cortina "),
    py::getter<&TofPaddle::mtb_link_id>(
        "mtb_link_id", "The MTB link id is an internal number\nused by the MTB to identify ReadoutBoards "),
    py::getter<&TofPaddle::rb_id>("rb_id",
                                  "Retrieve the Readoutboard id for the \nReadoutboard the paddle is connected to "),
    py::getter<&TofPaddle::rb_chA>("rb_chA",
                                   "Get the ReadoutBoard channel to which \nthe A-side of the Paddle is connected "),
    py::getter<&TofPaddle::rb_chB>("rb_chB",
                                   "Get the ReadoutBoard channel to which \nthe b-side of the Paddle is connected "),
    py::getter<&TofPaddle::ltb_id>("ltb_id", "Get the LTB id the low-gain channels \nof this paddle are connected to"),
    py::getter<&TofPaddle::ltb_chA>("ltb_chA", "Get the LTB channel the A-side of this \npaddle is connected to "),
    py::getter<&TofPaddle::ltb_chB>("ltb_chB", "Get the LTB channel the B-side of this \npaddle is connected to "),
    py::getter<&TofPaddle::pb_id>("pb_id",
                                  "Get the powerboard id for the respective\npowerboard which provides the driving "
                                  "\nvoltage for this paddle"),
    py::getter<&TofPaddle::pb_chA>("pb_chA", "Get the channel on the powerboard \nthe paddle A-side is connected to "),
    py::getter<&TofPaddle::pb_chB>("pb_chB", "Get the channel on the powerboard \nthe paddle b-side is connected to "),
    py::getter<&TofPaddle::cable_len>("cable_len",
                                      "DEPRECATED - the length of the Harting\ncable connected to this paddle "),
    py::getter<&TofPaddle::dsi>("dsi",
                                "Retrive the DSI connector this paddle\nis connected through the RB/LTB to \nthe MTB "),
    py::getter<&TofPaddle::j_rb>(
        "j_rb", "Retrieve the j address of the DSI connector \nthis paddle is connected through the RB\nto the MTB "),
    py::getter<&TofPaddle::j_ltb>(
        "j_ltb", "Retrieve the j address of the DSI connector \nthis paddle is connected through the LTB\nto the MTB "),
    py::getter<&TofPaddle::height>("height", "Get the (local) height of the paddle "),
    py::getter<&TofPaddle::width>("width", "Get the (local) width of the paddle "),
    py::getter<&TofPaddle::length>("length", "Get the (local) length of the paddle "),
    py::getter<&paddle_principal>("principal",
                                  "The principal is the direction along the longest\ndimension from A -> B"),
    py::getter<&paddle_normal>(
        "normal", "Return normal axis - that is orthogonal to the principal ans \nparalel to the axis of \"width\" "),
    py::getter<&paddle_center>("center_pos", "The center position of the paddle (middle of all 3 local dimensions)"),
    py::getter<&paddle_side_a>("sideA_pos", "The position of the SiPm at the A-side "),
    py::getter<&TofPaddle::rb_slot>(
        "rb_slot", "Convert DSI and J connection to the actual \nslot they are plugged in on the MTB (0-24)"),
    py::getter<&TofPaddle::lt_slot>(
        "lt_slot", "Convert DSI and J connection to the actual \nslot they are plugged in on the MTB (0-24)"),
    py::getter<&TofPaddle::global_pos_x_l0>("global_pos_x_l0",
                                            "The x-coordinate of the center position of the paddle  "),
    py::getter<&TofPaddle::global_pos_y_l0>("global_pos_y_l0",
                                            "The y-coordinate of the center position of the paddle  "),
    py::getter<&TofPaddle::global_pos_z_l0>("global_pos_z_l0",
                                            "The z-coordinate of the center position of the paddle  "));

// Registers TrackerStrip the same way but with no docstrings; its position and direction fields
// are exposed one coordinate per attribute, and the two grouped positions come through the tuple
// adapters.
TK_PY_CLASS(TrackerStrip, "TrackerStrip", "A single Tracker strip",
            py::constructor<TrackerStrip>(), py::repr<&strip_repr>(),
            py::static_method<&TrackerStrip::all>("all", "()", nullptr),
            py::static_method<&TrackerStrip::all_as_dict>("all_as_dict", "()", nullptr),
            py::getter<&TrackerStrip::strip_id>("strip_id", nullptr),
            py::getter<&TrackerStrip::layer>("layer", nullptr), py::getter<&TrackerStrip::row>("row", nullptr),
            py::getter<&TrackerStrip::module>("module", nullptr),
            py::getter<&TrackerStrip::channel>("channel", nullptr),
            py::getter<&TrackerStrip::volume_id>("volume_id", nullptr),
            py::getter<&TrackerStrip::global_pos_x_l0>("global_pos_x_l0", nullptr),
            py::getter<&TrackerStrip::global_pos_y_l0>("global_pos_y_l0", nullptr),
            py::getter<&TrackerStrip::global_pos_z_l0>("global_pos_z_l0", nullptr),
            py::getter<&TrackerStrip::global_pos_x_det_l0>("global_pos_x_det_l0", nullptr),
            py::getter<&TrackerStrip::global_pos_y_det_l0>("global_pos_y_det_l0", nullptr),
            py::getter<&TrackerStrip::global_pos_z_det_l0>("global_pos_z_det_l0", nullptr),
            py::getter<&TrackerStrip::principal_x>("principal_x", nullptr),
            py::getter<&TrackerStrip::principal_y>("principal_y", nullptr),
            py::getter<&TrackerStrip::principal_z>("principal_z", nullptr),
            py::getter<&strip_coordinates>("coordinates", nullptr),
            py::getter<&strip_detector_coordinates>("detector_coordinates", nullptr));

// Adds four functions to the db Python module: the two id maps are bound directly to the library
// functions, while the rb-id list and the DSI/J map go through the adapters above, giving bytes or
// None and a raised error on failure respectively.
TK_PY_FUNCTIONS(db,
                py::function<&all_rbids>("get_all_rbids_in_db", "()",
                                         "Get all rb ids from paddles which are stored in the \ndatabase"),
                py::function<&tk::get_hid_vid_map>("get_hid_vid_map", "()",
                                                   "Get a map of hardware id -> volume id \n(Paddle id in case of "
                                                   "TOF paddke, strip id in case \n of tracker strip)"),
                py::function<&tk::get_vid_hid_map>("get_vid_hid_map", "()",
                                                   "Get a map of volume id -> hardware id\n(Paddle id in case of TOF "
                                                   "paddke, strip id in case \n of tracker strip)"),
                py::function<&dsi_j_ch_pid_map>("get_dsi_j_ch_pid_map", "()",
                                                "Create a mapping of DSI/J(LTB) -> PaddleID\n\nThis will basically "
                                                "tell you for a given LTB hit which paddle has \ntriggered."));
