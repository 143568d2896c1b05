// Python class TofCuts: settings as read-write properties, counters and
// acceptance fractions read-only, `+` / `+=` to sum counters of sets with
// the same settings, and the settings file.
#include "events/tof_event.hpp"
#include "python/bind.hpp"
#include "tof/cuts.hpp"

namespace py = tk::py;
using tk::TofCuts;

namespace {

// The Python repr: display()'s text wrapped once more in a "<TofCuts: ...>" frame.
std::string cuts_text(const TofCuts& c) { return "<TofCuts: " + display(c) + ">"; }

// Returned by value; TofCuts holds only numbers and flags, so the copy carries every setting and
// counter and shares nothing with the original.
TofCuts copy(const TofCuts& c) { return c; }

// Sums into a copy of `a`, so neither operand changes. combine leaves the copy untouched when the
// settings differ, and that failure is raised in Python as InternalError with combine's message.
TofCuts add(const TofCuts& a, const TofCuts& b) {
  TofCuts sum = a;
  if (auto r = sum.combine(b); !r) throw py::InternalError(r.error().message);
  return sum;
}

// Backs `+=`: the counters of `b` are added into `a` itself. On incompatible settings combine
// changes nothing, so `a` keeps its old counters when the InternalError is raised.
void add_in_place(TofCuts& a, const TofCuts& b) {
  if (auto r = a.combine(b); !r) throw py::InternalError(r.error().message);
}

// One getter per counter member pointer, so each acc_frac_* property divides its own counter by
// nevents. For example, 30 accepted out of 120 events gives 0.25, and a set with no events gives
// 0.0.
template <uint64_t TofCuts::*Counter>
double fraction(const TofCuts& c) {
  return c.acc_frac(c.*Counter);
}

}  // namespace

// Settings are read-write properties, so a script can tune the cuts between events. Counters are
// read-only getters and change only through accept, clear_stats, `+` and `+=`. to_toml failures
// are mapped through py::Err::IO.
TK_PY_CLASS(TofCuts, "TofCuts", "Sets of cuts which can be imposed on \nTofEvents \n\n",
    py::constructor<TofCuts>(),
    py::method<&TofCuts::accept>("accept", "(event)", nullptr),
    py::method<&TofCuts::is_compatible>("is_compatible", "(other)", nullptr),
    py::method<&TofCuts::clear_stats>("clear_stats", "()", nullptr),
    py::method<&copy>("copy", "()", "Return a literal full deep copy \nof the instance"),
    py::method<&TofCuts::pretty_print_efficiency>("pretty_print_efficiency", "()",
        "Return a prettily formated string with \nthe efficiency information for all the \nindividual cuts"),
    py::method<&TofCuts::to_toml, py::Err::IO>("to_toml", "(filename)", nullptr),
    py::static_method<&TofCuts::from_toml>("from_toml", "(filename)", nullptr),
    // settings
    py::property<&TofCuts::min_hit_cor>("min_hit_cor", nullptr),
    py::property<&TofCuts::min_hit_cbe>("min_hit_cbe", nullptr),
    py::property<&TofCuts::min_hit_umb>("min_hit_umb", nullptr),
    py::property<&TofCuts::max_hit_cor>("max_hit_cor", nullptr),
    py::property<&TofCuts::max_hit_cbe>("max_hit_cbe", nullptr),
    py::property<&TofCuts::max_hit_umb>("max_hit_umb", nullptr),
    py::property<&TofCuts::min_hit_all>("min_hit_all", nullptr),
    py::property<&TofCuts::max_hit_all>("max_hit_all", nullptr),
    py::property<&TofCuts::min_cos_theta>("min_cos_theta", nullptr),
    py::property<&TofCuts::max_cos_theta>("max_cos_theta", nullptr),
    py::property<&TofCuts::ls_cleaning_t_err>("ls_cleaning_t_err", nullptr),
    py::property<&TofCuts::only_causal_hits>("only_causal_hits", nullptr),
    py::property<&TofCuts::fh_must_be_umb>("fh_must_be_umb", nullptr),
    py::property<&TofCuts::thru_going>("thru_going", nullptr),
    py::property<&TofCuts::fhi_not_bot>("fhi_not_bot", nullptr),
    py::property<&TofCuts::fho_must_panel7>("fho_must_panel7", nullptr),
    py::property<&TofCuts::lh_must_panel2>("lh_must_panel2", nullptr),
    py::property<&TofCuts::hit_high_edep>("hit_high_edep", nullptr),
    // counters
    py::getter<&TofCuts::nevents>("nevents", nullptr),
    py::getter<&TofCuts::hits_total>("hits_total", nullptr),
    py::getter<&TofCuts::hits_rmvd_csl>("hits_rmvd_csl", nullptr),
    py::getter<&TofCuts::hits_rmvd_ls>("hits_rmvd_ls", nullptr),
    py::getter<&TofCuts::hit_all_acc>("hit_all_acc", nullptr),
    py::getter<&TofCuts::hit_cbe_acc>("hit_cbe_acc", nullptr),
    py::getter<&TofCuts::hit_umb_acc>("hit_umb_acc", nullptr),
    py::getter<&TofCuts::hit_cor_acc>("hit_cor_acc", nullptr),
    py::getter<&TofCuts::cos_theta_acc>("cos_theta_acc", nullptr),
    py::getter<&TofCuts::fh_umb_acc>("fh_umb_acc", nullptr),
    py::getter<&TofCuts::thru_going_acc>("thru_going_acc", nullptr),
    py::getter<&TofCuts::fhi_not_bot_acc>("fhi_not_bot_acc", nullptr),
    py::getter<&TofCuts::fho_must_panel7_acc>("fho_must_panel7_acc", nullptr),
    py::getter<&TofCuts::lh_must_panel2_acc>("lh_must_panel2_acc", nullptr),
    py::getter<&TofCuts::hit_high_edep_acc>("hit_high_edep_acc", nullptr),
    // derived
    py::getter<&TofCuts::is_void>("void", nullptr),
    py::getter<&fraction<&TofCuts::hit_all_acc>>("acc_frac_hit_all", nullptr),
    py::getter<&fraction<&TofCuts::hit_cbe_acc>>("acc_frac_hit_cbe", nullptr),
    py::getter<&fraction<&TofCuts::hit_umb_acc>>("acc_frac_hit_umb", nullptr),
    py::getter<&fraction<&TofCuts::hit_cor_acc>>("acc_frac_hit_cor", nullptr),
    py::getter<&fraction<&TofCuts::cos_theta_acc>>("acc_frac_cos_theta", nullptr),
    py::getter<&fraction<&TofCuts::fh_umb_acc>>("acc_frac_fh_must_be_umb", nullptr),
    py::getter<&fraction<&TofCuts::thru_going_acc>>("get_frac_thru_going", nullptr),
    py::getter<&fraction<&TofCuts::fhi_not_bot_acc>>("acc_frac_fhi_not_bot", nullptr),
    py::getter<&fraction<&TofCuts::fho_must_panel7_acc>>("acc_frac_fho_must_panel7", nullptr),
    py::getter<&fraction<&TofCuts::lh_must_panel2_acc>>("acc_frac_lh_must_panel2", nullptr),
    py::binary_operator<&add>(Py_nb_add),
    py::inplace_operator<&add_in_place>(Py_nb_inplace_add),
    py::repr<&cuts_text>());
