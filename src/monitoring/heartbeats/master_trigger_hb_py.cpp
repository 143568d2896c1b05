// Python face of MasterTriggerHB and MasterTriggerHBSeries (submodule monitoring): read-only, with the
// record interface and the dictionary view of the monitoring records.  Some
// property names differ from the key names; both are what callers use.  No
// row in TofPacket.unpack: that dispatch names only the data-sink heartbeat
// among the heartbeats.
#include "monitoring/heartbeats/master_trigger_hb.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using HB = tk::MasterTriggerHB;

TK_PY_CLASS(HB, "MasterTriggerHB", "",
            py::constructor<HB>(),
            py::record_interface<HB, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<HB>(),
            py::getter<&HB::total_elapsed>("total_elapsed", ""),
            py::getter<&HB::trigger_type>("trigger_type", ""),
            py::getter<&HB::combo_trig_type>("combo_trig_type", ""),
            py::getter<&HB::evq_num_events_last>("evq_mum_events_last", ""),
            py::getter<&HB::evq_num_events_avg>("evq_num_events_avg", ""),
            py::getter<&HB::n_ev_unsent>("n_ev_unsent", ""),
            py::getter<&HB::n_ev_missed>("n_ev_missed", ""),
            py::getter<&HB::trate>("trate", ""),
            py::getter<&HB::lost_trate>("lost_trate", ""),
            py::getter<&HB::clock_rate>("clock_rate", ""),
            py::getter<&HB::rb_lost_rate>("rb_lost_rate", ""),
            py::getter<&HB::prescale_track>("get_prescale_track", ""),
            py::getter<&HB::prescale_zelk>("get_prescale_zelk", ""),
            py::getter<&HB::tiu_ignore_deadtime>("tiu_ignore_deadtime", ""),
            py::getter<&HB::tiu_timeout_cnt>("tiu_timeout_cnt", ""),
            py::getter<&HB::tiu_busy_rate>("tiu_busy_rate", ""),
            py::getter<&HB::trg_lost_trg_rate>("trg_lost_trg_rate", ""),
            py::getter<&HB::any_blocked_rate>("any_blocked_rate", ""),
            py::getter<&HB::track_blocked_rate>("track_blocked_rate", ""),
            py::getter<&HB::trkctrl_blocked_rate>("track_central_blocked_rate", ""),
            py::getter<&HB::zelk_blocked_rate>("zelk_blocked_rate", ""),
            py::getter<&HB::trkumbctrl_blocked>("track_umb_central_blocked_rate", ""),
            py::getter<&HB::prescale_bypass>("prescale_bypass", ""));

TK_PY_CLASS(tk::MoniSeries<HB>, "MasterTriggerHBSeries", "", py::series_interface<HB>());
