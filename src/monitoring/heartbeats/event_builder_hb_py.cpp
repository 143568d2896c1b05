// Python face of EventBuilderHB and EventBuilderHBSeries (submodule monitoring): read-only, with the
// record interface, the dictionary view of the monitoring records and the
// derived ratios.  No row in TofPacket.unpack: that dispatch names only the
// data-sink heartbeat among the heartbeats.
#include "monitoring/heartbeats/event_builder_hb.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using HB = tk::EventBuilderHB;

TK_PY_CLASS(HB, "EventBuilderHB", "",
            py::constructor<HB>(),
            py::record_interface<HB, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<HB>(),
            py::getter<&HB::mangled_frac>("mangled_frac", ""),
            py::getter<&HB::drs_lost_frac>("drs_lost_frac", ""),
            py::getter<&HB::average_rbe_te>("average_rbe_te",
                                            "The average number of RBEvents per\nTofEvent, tis is the average "
                                            "number\nof active ReadoutBoards per TofEvent"),
            py::getter<&HB::timed_out_frac>("timed_out_frac", ""),
            py::getter<&HB::nrbe_discarded_frac>("nrbe_discarded_frac", ""),
            py::getter<&HB::timed_out_combo_frac>("timed_out_combo_frac", ""),
            py::getter<&HB::incoming_vs_outgoing_mte>("incoming_vs_outgoing_mte", ""));

TK_PY_CLASS(tk::MoniSeries<HB>, "EventBuilderHBSeries", "", py::series_interface<HB>());
