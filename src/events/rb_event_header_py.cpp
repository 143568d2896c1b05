// Python face of RBEventHeader: read-only getters and the text form.
#include "events/rb_event_header.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;

namespace {
// Returns the present-channel indices from get_channels (0-8, index k standing for channel k + 1)
// wrapped as PyBytes, one byte per index; a mask of 0x0103 gives the indices 0, 1 and 8.
py::PyBytes channels_py(const tk::RBEventHeader& h) { return {h.get_channels()}; }
}  // namespace

// Only getters are bound, so Python cannot change a header. channel_mask goes through
// get_channel_mask, which drops the dead-time flag, so raw 0x8103 reads 0x0103. fpga_temp goes
// through get_fpga_temp, so raw 2500 reads about 34.45 (2500 × 503.975 / 4096 − 273.15) rather
// than the raw count.
TK_PY_CLASS(tk::RBEventHeader, "RBEventHeader",
            "The RBEvent header gets generated once per event\nper RB. \nContains information about event id, "
            "timestamps,\netc.",
            py::constructor<tk::RBEventHeader>(),
            py::getter<&tk::RBEventHeader::rb_id>("rb_id", ""),
            py::getter<&tk::RBEventHeader::event_id>("event_id", ""),
            py::getter<&tk::RBEventHeader::get_channel_mask>("channel_mask", ""),
            py::getter<&tk::RBEventHeader::stop_cell>("stop_cell", ""),
            py::getter<&tk::RBEventHeader::get_fpga_temp>("fpga_temp", ""),
            py::getter<&tk::RBEventHeader::drs_deadtime>("drs_deadtime", ""),
            py::getter<&tk::RBEventHeader::timestamp32>("timestamp32", ""),
            py::getter<&tk::RBEventHeader::timestamp16>("timestamp16", ""),
            py::getter<&tk::RBEventHeader::is_event_fragment>("is_event_fragment", ""),
            py::getter<&tk::RBEventHeader::drs_lost_trigger>("drs_lost_trigger", ""),
            py::getter<&tk::RBEventHeader::lost_lock>("lost_lock", ""),
            py::getter<&tk::RBEventHeader::is_locked>("is_locked", ""),
            py::getter<&tk::RBEventHeader::lost_lock_last_sec>("lost_lock_last_sec", ""),
            py::getter<&tk::RBEventHeader::is_locked_last_sec>("is_locked_last_sec", ""),
            py::method<&channels_py>("get_channels", "()", ""),
            py::text_form<tk::RBEventHeader, py::ReprStyle::ClassName>());
