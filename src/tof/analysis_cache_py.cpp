// Python classes TofAnalysisCache and TofAnalysisPaddleCache: copies handed
// out by TofAnalysis, read through getters and name look-ups, merged and
// cleared; neither has a constructor.
#include "log.hpp"
#include "python/bind.hpp"
#include "python/numpy.hpp"
#include "tof/analysis_cache.hpp"

namespace py = tk::py;
using tk::TofAnalysisCache;
using tk::TofAnalysisPaddleCache;

namespace {

// Turns a failed cache merge into a Python InternalError carrying the error's message; a success
// returns with nothing.
void or_internal(tk::Result<void, tk::InternalError> r) {
  if (!r) throw py::InternalError(r.error().message);
}

// Copies each static key view into an owning string so the key list can be handed to Python as a
// list of strings.
std::vector<std::string> names(const std::vector<std::string_view>& k) { return {k.begin(), k.end()}; }

// ---- TofAnalysisCache

py::PyBytes pid_inner(const TofAnalysisCache& c) { return {c.pid_inner}; }
// The id lists are byte vectors, so they reach Python as a bytes object rather than through the
// plain float-list getters.
py::PyBytes pid_outer(const TofAnalysisCache& c) { return {c.pid_outer}; }
std::vector<std::string> cache_keys() { return names(TofAnalysisCache::keys()); }

// Looks up one of the float lists by name; an unknown name gives an empty optional instead of an
// error.
std::optional<py::NdArray<float>> cache_f32(const TofAnalysisCache& c, std::string name) {
  if (const auto* v = c.f32_list(name)) return py::ndarray(*v);
  return std::nullopt;
}

// Unlike the float look-up, an unknown name here raises KeyError, so only "pid_inner" and
// "pid_outer" return data.
py::NdArray<uint8_t> cache_u8(const TofAnalysisCache& c, std::string name) {
  if (const auto* v = c.u8_list(name)) return py::ndarray(*v);
  py::raise(PyExc_KeyError, "No key with name " + name + "! See .keys() for a list of available keys!");
}

// Only "edep" has per-panel lists, so any other name gives an empty optional. A known panel, e.g.
// 5, returns its list; a panel that is not a key, e.g. 22, raises InternalError.
std::optional<py::NdArray<float>> cache_panel(const TofAnalysisCache& c, std::string name, uint8_t panel) {
  if (name != "edep") return std::nullopt;
  auto it = c.edep_panel.find(panel);
  if (it == c.edep_panel.end()) throw py::InternalError("No panel " + std::to_string(panel) + " in the analysis cache!");
  return py::ndarray(it->second);
}

// Merging goes through add_other, so a panel error stops the merge and surfaces as InternalError.
void cache_add_other(TofAnalysisCache& c, const TofAnalysisCache& other) { or_internal(c.add_other(other)); }

// ---- TofAnalysisPaddleCache

std::vector<std::string> paddle_keys() { return names(TofAnalysisPaddleCache::keys()); }

// Every call logs an error and then raises KeyError, whatever name is given.
[[noreturn]] void paddle_get(const TofAnalysisPaddleCache&, std::string varname) {
  tk::log::error("tarvik_core::tof::analysis", "Getting {} is not implemented yet!", varname);
  py::raise(PyExc_KeyError, "TofAnalysisPaddleCache does not have a key with name " + varname +
                                "! See TofAnalysisPaddleCache.keys() for a list of available keys!");
}

// An unknown or pair-valued map name gives an empty optional. A known map with a paddle outside
// 1-160, e.g. 0, raises InternalError.
std::optional<py::NdArray<float>> paddle_f32(const TofAnalysisPaddleCache& c, std::string name, uint8_t pid) {
  const auto* m = c.f32_map(name);
  if (m == nullptr) return std::nullopt;
  auto it = m->find(pid);
  if (it == m->end()) throw py::InternalError("No paddle " + std::to_string(pid) + " in the analysis cache!");
  return py::ndarray(it->second);
}

// The two failures are told apart: an error result (a paddle that is not a key) raises
// InternalError, while false (an unknown map name) raises KeyError.
void paddle_clear(TofAnalysisPaddleCache& c, std::string name, uint8_t k) {
  auto r = c.clear(name, k);
  if (!r) throw py::InternalError(r.error().message);
  if (!*r) py::raise(PyExc_KeyError, "No key with name " + name);
}

// The count comes from time_a only; a paddle that is not a key raises InternalError.
size_t paddle_cache_size(const TofAnalysisPaddleCache& c, uint8_t pid) {
  auto r = c.cache_size(pid);
  if (!r) throw py::InternalError(r.error().message);
  return *r;
}

}  // namespace

// The getters expose the per-event lists one by one; pid_inner and pid_outer go through the byte
// wrappers above, and the remaining lists are reached by name through get_f32_data and
// get_u8_data.
TK_PY_CLASS(TofAnalysisCache, "TofAnalysisCache", nullptr,
    py::getter<&TofAnalysisCache::dist>("dist", nullptr),
    py::getter<&TofAnalysisCache::x_outer>("x_outer", nullptr),
    py::getter<&TofAnalysisCache::y_outer>("y_outer", nullptr),
    py::getter<&TofAnalysisCache::z_outer>("z_outer", nullptr),
    py::getter<&TofAnalysisCache::x_inner>("x_inner", nullptr),
    py::getter<&TofAnalysisCache::y_inner>("y_inner", nullptr),
    py::getter<&TofAnalysisCache::z_inner>("z_inner", nullptr),
    py::getter<&pid_inner>("pid_inner", nullptr),
    py::getter<&pid_outer>("pid_outer", nullptr),
    py::getter<&TofAnalysisCache::cos_theta>("cos_theta", nullptr),
    py::getter<&TofAnalysisCache::cos2_theta>("cos2_theta", nullptr),
    py::getter<&TofAnalysisCache::beta>("beta", nullptr),
    py::getter<&TofAnalysisCache::t_outer>("t_outer", nullptr),
    py::getter<&TofAnalysisCache::t_inner>("t_inner", nullptr),
    py::getter<&TofAnalysisCache::t_diff>("t_diff", nullptr),
    py::getter<&TofAnalysisCache::ph_delay>("ph_delay", nullptr),
    py::static_method<&cache_keys>("keys", "()", nullptr),
    py::method<&cache_f32>("get_f32_data", "(name)", nullptr),
    py::method<&cache_u8>("get_u8_data", "(name)", nullptr),
    py::method<&cache_panel>("get_f32_data_panel", "(name, panel)", nullptr),
    py::method<&cache_add_other>("add_other", "(other)", nullptr),
    py::method<&TofAnalysisCache::clear>("clear", "()", nullptr));

// The class has no constructor entry, and its get method always raises, so values are read through
// the getters or get_f32_data.
TK_PY_CLASS(TofAnalysisPaddleCache, "TofAnalysisPaddleCache", nullptr,
    py::getter<&TofAnalysisPaddleCache::charge2d>("charge2d", nullptr),
    py::getter<&TofAnalysisPaddleCache::amp2d>("amp2d", nullptr),
    py::getter<&TofAnalysisPaddleCache::amp_a>("amp_a", nullptr),
    py::getter<&TofAnalysisPaddleCache::amp_b>("amp_b", nullptr),
    py::getter<&TofAnalysisPaddleCache::time_a>("time_a", nullptr),
    py::getter<&TofAnalysisPaddleCache::time_b>("time_b", nullptr),
    py::getter<&TofAnalysisPaddleCache::charge_a>("charge_a", nullptr),
    py::getter<&TofAnalysisPaddleCache::charge_b>("charge_b", nullptr),
    py::getter<&TofAnalysisPaddleCache::bl_a>("bl_a", nullptr),
    py::getter<&TofAnalysisPaddleCache::bl_b>("bl_b", nullptr),
    py::getter<&TofAnalysisPaddleCache::bl_a_rms>("bl_a_rms", nullptr),
    py::getter<&TofAnalysisPaddleCache::bl_b_rms>("bl_b_rms", nullptr),
    py::getter<&TofAnalysisPaddleCache::x0>("x0", nullptr),
    py::getter<&TofAnalysisPaddleCache::t0>("t0", nullptr),
    py::getter<&TofAnalysisPaddleCache::edep>("edep", nullptr),
    py::getter<&TofAnalysisPaddleCache::pos_edep>("pos_edep", nullptr),
    py::static_method<&paddle_keys>("keys", "()", nullptr),
    py::method<&paddle_get>("get", "(varname)", "Access the (data) members by name"),
    py::method<&paddle_f32>("get_f32_data", "(name, pid)", nullptr),
    py::method<&paddle_clear>("clear", "(name, k)", nullptr),
    py::method<&paddle_cache_size>("cache_size", "(pid)", nullptr));
