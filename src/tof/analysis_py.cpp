// Python class TofAnalysis: run-level statistics over TofEvents.
#include "events/tof_event.hpp"
#include "python/bind.hpp"
#include "python/numpy.hpp"
#include "tof/analysis.hpp"

namespace py = tk::py;
using tk::TofAnalysis;

namespace {

// Serves as the Python constructor: each new object is loaded from the database, and a load
// failure raises InternalError instead of returning a half-made object.
TofAnalysis from_database() {
  auto a = TofAnalysis::from_database();
  if (!a) throw py::InternalError(a.error().message);
  return std::move(*a);
}

// Shared by the merge and add wrappers below: a failed result becomes a Python InternalError with
// the error's message.
void or_internal(tk::Result<void, tk::InternalError> r) {
  if (!r) throw py::InternalError(r.error().message);
}

// The event is taken by mutable reference, as add_event requires.
void add_event(TofAnalysis& a, tk::TofEvent& ev) { or_internal(a.add_event(ev)); }
// Each add_other_* wrapper merges one part of the other analysis into this one and raises
// InternalError if that merge fails.
void add_other_cache(TofAnalysis& a, const TofAnalysis& o) { or_internal(a.add_other_cache(o)); }
void add_other_paddle_cache(TofAnalysis& a, const TofAnalysis& o) { or_internal(a.add_other_paddle_cache(o)); }
void add_other_occupancy(TofAnalysis& a, const TofAnalysis& o) { or_internal(a.add_other_occupancy(o)); }
void add_other_occupancy_t(TofAnalysis& a, const TofAnalysis& o) { or_internal(a.add_other_occupancy_t(o)); }

// Instantiated once per byte-vector member, so each counter list gets its own getter that returns
// it as a numpy uint8 array.
template <std::vector<uint8_t> TofAnalysis::*List>
py::NdArray<uint8_t> byte_list(const TofAnalysis& a) {
  return py::ndarray(a.*List);
}

// Reports the length of c_hit, one entry per event counted there.
size_t hit_cache_len(const TofAnalysis& a) { return a.c_hit.size(); }

// The repr wraps the text form of the analysis in "<TofAnalysis: ...>".
std::string analysis_text(const TofAnalysis& a) { return "<TofAnalysis: " + display(a) + ">"; }

// Shared docstring of the four hit-count getters (all, cbe, umb, cor).
constexpr const char* kHitsDoc = "This is the number of hits/event for each seen event";

}  // namespace

// The Result-returning methods go through the wrappers above, while add_other_hit_cache,
// add_other_event_stati and clear_hit_stats are bound as they are. Counters and flags are
// read-write properties; the analyses, occupancies, event states and both caches are read-only
// getters.
TK_PY_CLASS(TofAnalysis, "TofAnalysis", 
    "A container to hold a cut selection and allows \nto walk over files and fills a number of histograms ",
    py::constructor<TofAnalysis, &from_database>(),
    py::method<&add_event>("add_event", "(ev)", nullptr),
    py::method<&add_other_cache>("add_other_cache", "(other)", nullptr),
    py::method<&add_other_paddle_cache>("add_other_paddle_cache", "(other)", nullptr),
    py::method<&TofAnalysis::add_other_hit_cache>("add_other_hit_cache", "(other)", nullptr),
    py::method<&add_other_occupancy>("add_other_occupancy", "(other)", nullptr),
    py::method<&add_other_occupancy_t>("add_other_occupancy_t", "(other)", nullptr),
    py::method<&TofAnalysis::add_other_event_stati>("add_other_event_stati", "(other)", nullptr),
    py::method<&TofAnalysis::clear_hit_stats>("clear_hit_stats", "()", nullptr),
    py::getter<&byte_list<&TofAnalysis::c_hit>>("c_hit", kHitsDoc),
    py::getter<&byte_list<&TofAnalysis::c_hit_cbe>>("c_hit_cbe", kHitsDoc),
    py::getter<&byte_list<&TofAnalysis::c_hit_umb>>("c_hit_umb", kHitsDoc),
    py::getter<&byte_list<&TofAnalysis::c_hit_cor>>("c_hit_cor", kHitsDoc),
    py::getter<&byte_list<&TofAnalysis::c_thit>>("c_thit", "This is the number of TRIGGER hits/event for each seen event"),
    py::getter<&byte_list<&TofAnalysis::c_rblink>>("c_rblink",
        "This is the number of RBLINK IDs (participation RBs)/event for each seen event"),
    py::getter<&byte_list<&TofAnalysis::c_miss_hit>>("c_miss_hit",
        "This is the number of MISSING HG hits/event for each seen event"),
    py::getter<&byte_list<&TofAnalysis::c_nc_pid>>("c_nc_pid",
        "This is the number of REMOVED HITS (due to causal incompatibility) for each event"),
    py::getter<&hit_cache_len>("hit_cache_len", nullptr),
    // The setters name the attribute in conversion errors.
    py::property<&TofAnalysis::cuts>("cuts", nullptr, "cuts"),
    py::property<&TofAnalysis::skip_mangled>("skip_mangled", nullptr, "skip_mangled"),
    py::property<&TofAnalysis::skip_timeout>("skip_timeout", nullptr, "skip_timeout"),
    py::property<&TofAnalysis::n_mangled>("n_mangled", nullptr, "n_mangled"),
    py::property<&TofAnalysis::n_timed_out>("n_timed_out", nullptr, "n_timed_out"),
    py::property<&TofAnalysis::nhit>("nhit", nullptr, "nhit"),
    py::property<&TofAnalysis::no_hitmiss>("no_hitmiss", nullptr, "no_hitmiss"),
    py::property<&TofAnalysis::one_hitmiss>("one_hitmiss", nullptr, "one_hitmiss"),
    py::property<&TofAnalysis::two_hitmiss>("two_hitmiss", nullptr, "two_hitmiss"),
    py::property<&TofAnalysis::extra_hits>("extra_hits", nullptr, "extra_hits"),
    py::property<&TofAnalysis::n_events>("n_events", nullptr, "n_events"),
    py::property<&TofAnalysis::n_hits>("n_hits", nullptr, "n_hits"),
    py::property<&TofAnalysis::first_event_t>("first_event_t", nullptr, "first_event_t"),
    py::property<&TofAnalysis::last_event_t>("last_event_t", nullptr, "last_event_t"),
    py::getter<&TofAnalysis::beta_analysis>("beta_analysis", nullptr),
    py::getter<&TofAnalysis::pid_inner>("pid_inner", nullptr),
    py::getter<&TofAnalysis::pid_outer>("pid_outer", nullptr),
    py::getter<&TofAnalysis::occupancy>("occupancy", nullptr),
    py::getter<&TofAnalysis::occupancy_t>("occupancy_t", nullptr),
    py::getter<&TofAnalysis::event_stati>("event_stati", nullptr),
    py::getter<&TofAnalysis::cache>("cache", nullptr),
    py::getter<&TofAnalysis::paddle_cache>("paddle_cache", nullptr),
    py::repr<&analysis_text>());
