// Python face of TrackerHit: read-only values and the pedestal subtraction.
#include "events/tracker_hit.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using tk::TrackerHit;

// Every field is a read-only getter, and strip_id is computed on each read. subtract_pedestal is
// the only method that changes a hit from Python. set_coordinates is not bound, so x, y, z keep
// whatever the C++ side set, 0 by default.
TK_PY_CLASS(TrackerHit, "TrackerHit", "Hit on a tracker strip",
            py::constructor<TrackerHit>(),
            py::getter<&TrackerHit::strip_id>("strip_id", ""),
            py::getter<&TrackerHit::layer>("layer", ""),
            py::getter<&TrackerHit::row>("row", ""),
            py::getter<&TrackerHit::module>("module", ""),
            py::getter<&TrackerHit::channel>("channel", ""),
            py::getter<&TrackerHit::adc>("adc", ""),
            py::getter<&TrackerHit::oscillator>("oscillator", ""),
            py::getter<&TrackerHit::energy>("energy", ""),
            py::getter<&TrackerHit::x>("x", ""),
            py::getter<&TrackerHit::y>("y", ""),
            py::getter<&TrackerHit::z>("z", ""),
            py::method<&TrackerHit::subtract_pedestal>("subtract_pedestal", "(pedestal)",
                                                       "Change the ADC value, e.g. if the \npedestal should be subtracted"),
            py::text_form<TrackerHit, py::ReprStyle::ClassName>());
