// Python face of TofHit: read-only values, derived quantities and the text form.
#include "events/tof_hit.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;

using tk::TofHit;

// All properties are read-only. "t0" and "event_t0" both read get_t0, which is timing_offset +
// event_t0. "edep" reads get_edep_att, not get_edep. "pos", "t0_uncorrected" and obeys_causality
// depend on paddle_len, which set_paddle fills. set_paddle does not touch x, y or z, which only
// set_paddle_geometry fills, and that method is not bound here. So "x", "y", "z" and distance stay
// NaN for hits built from Python.
TK_PY_CLASS(
    TofHit, "TofHit",
    "An extracted hit from a TofPaddle, as extracted by the \nonline software and provided algorithm\n\n"
    "A hit is a single peak, seen in at least one of the two\nwaveforms of the paddle ends A and B. A position\n"
    "along the paddle can only be reconstructed when both\nends saw the peak.",
    py::constructor<TofHit>(),
    py::method<&TofHit::distance>(
        "distance", "(other)",
        "Calculate the distance to another hit. For this \nto work, the hit coordinates have had to be \ndetermined, "
        "so this will only return a \npropper result after the paddle information \nis added"),
    py::method<&TofHit::obeys_causality>(
        "obeys_causality", "()",
        "If the two reconstructed pulse times are not related to each other by the paddle length,\nmeaning that they "
        "can't be caused by the same event, we dub this hit as \"not following\ncausality\""),
    py::method<&TofHit::set_paddle>("set_paddle", "(plen, coax_cbl_time, hart_cbl_time)",
                                    "Set the length and cable length for the paddle\n"
                                    "FIXME - this should take a TofPaddle from the database instead"),
    py::getter<&TofHit::paddle_id>("paddle_id", "The paddle id (1-160) of the hit paddle"),
    py::getter<&TofHit::paddle_len>("paddle_len",
                                    "The length of the paddle, only available after \nthe paddle information has "
                                    "been added through\n\"set_paddle\""),
    py::getter<&TofHit::coax_cbl_time>("coax_cbl_time",
                                       "The time in ns the signal spends in the coax \ncables from the SiPMs to the RAT"),
    py::getter<&TofHit::hart_cbl_time>("hart_cbl_time",
                                       "The time in ns the signal spends in the Harting\ncables from the RATs to the MTB"),
    py::getter<&TofHit::x>("x", ""), py::getter<&TofHit::y>("y", ""), py::getter<&TofHit::z>("z", ""),
    py::getter<&TofHit::get_pos>("pos",
                                 "Calculate the position across the paddle from\nthe two times at the paddle ends\n\n"
                                 "**This will be measured from the A side**\n\nJust to be extra clear, this assumes "
                                 "the two \nsets of cables for each paddle end have the\nsame length"),
    py::getter<&TofHit::version>("version", ""),
    py::getter<&TofHit::get_phase>("phase", ""),
    py::getter<&TofHit::get_cable_delay>("cable_delay", "Get the cable correction time"),
    py::getter<&TofHit::get_phase_delay>("phase_delay",
                                         "Get the delay relative to other readoutboards based \non the channel9 sine wave"),
    py::getter<&TofHit::get_t0>("t0",
                                "That this works, the length of the paddle has to \nbe set before (in mm).\nThis "
                                "assumes that the cable on both sides of the paddle are \nthe same length"),
    py::getter<&TofHit::get_t0>(
        "event_t0",
        "Event t0 is the calculated interaction time based on \nthe RELATIVE phase shifts consdering ALL hits in this\n"
        "event. This might be of importance to catch rollovers\nin the phase of channel9. \nIn total, we are "
        "restricting ourselves to a time of \n50ns per events and adjust the phase in such a way that \neverything "
        "fits into this interval. This will \nsignificantly import the beta reconstruction for particles\nwhich hit "
        "the TOF within this timing window.\n\nIf a timing offset is set, this will be added"),
    py::getter<&TofHit::get_t0_uncorrected>(
        "t0_uncorrected",
        "Calculate the interaction time based on the peak timings measured \nat the paddle ends A and B\n\nThis does "
        "not correct for any cable length\nor ch9 phase shift"),
    py::getter<&TofHit::get_edep_att>("edep", "Energy deposition based on the peak heights at both paddle ends"),
    py::getter<&TofHit::get_time_a>("time_a", "Arrival time of the photons at side A"),
    py::getter<&TofHit::get_time_b>("time_b", "Arrival time of the photons at side B"),
    py::getter<&TofHit::get_peak_a>("peak_a", ""), py::getter<&TofHit::get_peak_b>("peak_b", ""),
    py::getter<&TofHit::get_charge_a>("charge_a", ""), py::getter<&TofHit::get_charge_b>("charge_b", ""),
    py::getter<&TofHit::get_baseline_a>("baseline_a", ""), py::getter<&TofHit::get_baseline_b>("baseline_b", ""),
    py::getter<&TofHit::get_baseline_a_rms>("baseline_a_rms", ""),
    py::getter<&TofHit::get_baseline_b_rms>("baseline_b_rms", ""),
    py::getter<&TofHit::get_TOT_low_a>("TOT_low_a", ""), py::getter<&TofHit::get_TOT_low_b>("TOT_low_b", ""),
    py::getter<&TofHit::get_TOT_high_a>("TOT_high_a", ""), py::getter<&TofHit::get_TOT_high_b>("TOT_high_b", ""),
    py::getter<&TofHit::get_TOT_slp_low_a>("TOT_slp_low_a", ""),
    py::getter<&TofHit::get_TOT_slp_low_b>("TOT_slp_low_b", ""),
    py::getter<&TofHit::get_TOT_slp_high_a>("TOT_slp_high_a", ""),
    py::getter<&TofHit::get_TOT_slp_high_b>("TOT_slp_high_b", ""),
    py::text_form<TofHit, py::ReprStyle::ClassName>());
