/*
 * Exposes AnalysisEngineSettings to Python as a class with a constructor, one property for each of
 * its fourteen fields, and a repr built from the C++ text form.
 */
#include "python/bind.hpp"
#include "tof/settings/analysis_engine_settings.hpp"

namespace py = tk::py;
using tk::AnalysisEngineSettings;

namespace {
// Wraps display() in a named bracket, so Python's repr shows the same field listing as the C++
// text form.
std::string settings_repr(const AnalysisEngineSettings& s) { return "<AnalysisEngineSettings: " + display(s) + ">"; }
}  // namespace

// Each property maps one struct field under the same name. A field added to the struct and its
// schema stays invisible from Python until a matching property line is added here.
TK_PY_CLASS(AnalysisEngineSettings, "AnalysisEngineSettings",
            "Settings to change the configuration of the analysis engine \n(pulse extraction)",
            py::constructor<AnalysisEngineSettings>(),
            py::property<&AnalysisEngineSettings::integration_start>("integration_start", nullptr),
            py::property<&AnalysisEngineSettings::integration_window>("integration_window", nullptr),
            py::property<&AnalysisEngineSettings::pedestal_thresh>("pedestal_thresh", nullptr),
            py::property<&AnalysisEngineSettings::pedestal_begin_bin>("pedestal_begin_bin", nullptr),
            py::property<&AnalysisEngineSettings::pedestal_win_bins>("pedestal_win_bins", nullptr),
            py::property<&AnalysisEngineSettings::use_zscore>("use_zscore", nullptr),
            py::property<&AnalysisEngineSettings::find_pks_t_start>("find_pks_t_start", nullptr),
            py::property<&AnalysisEngineSettings::find_pks_t_window>("find_pks_t_window", nullptr),
            py::property<&AnalysisEngineSettings::min_peak_size>("min_peak_size", nullptr),
            py::property<&AnalysisEngineSettings::find_pks_thresh>("find_pks_thresh", nullptr),
            py::property<&AnalysisEngineSettings::max_peaks>("max_peaks", nullptr),
            py::property<&AnalysisEngineSettings::cfd_fraction>("cfd_fraction", nullptr),
            py::property<&AnalysisEngineSettings::tot_threshold_high>("tot_threshold_high", nullptr),
            py::property<&AnalysisEngineSettings::tot_threshold_low>("tot_threshold_low", nullptr),
            py::repr<&settings_repr>());
