// Module function tof.waveform_analysis.
#include "database/readout_board.hpp"
#include "events/rb_event.hpp"
#include "python/bind.hpp"
#include "tof/settings/analysis_engine_settings.hpp"
#include "tof/waveform_analysis.hpp"

namespace py = tk::py;

namespace {

// Runs the analysis and turns failure into a Python exception: an AnalysisError goes to
// raise_error with PyAnalysis, the other kind becomes py::InternalError carrying its message.
void waveform_analysis_py(tk::RBEvent& event, const tk::ReadoutBoard& rb, tk::AnalysisEngineSettings settings) {
  auto r = tk::waveform_analysis(event, rb, settings);
  if (r) return;
  if (const auto* e = std::get_if<tk::AnalysisError>(&r.error())) py::raise_error(py::Err::PyAnalysis, *e);
  // The error variant holds only AnalysisError or InternalError, so with no AnalysisError found
  // this get reads the InternalError.
  throw py::InternalError(std::get<tk::InternalError>(r.error()).message);
}

}  // namespace

// Registers the function in the tof module with its argument text and docstring.
TK_PY_FUNCTIONS(tof, py::function<&waveform_analysis_py>(
                         "waveform_analysis", "(event, rb, settings)",
                         "Waveform analysis engine - identify waveform variables\n\n"
                         "Replaces the hits of the RBEvent with the hits found in its waveforms. `rb` is the\n"
                         "ReadoutBoard of the event as loaded from the database with its latest calibration\n"
                         "attached; `settings` are the AnalysisEngineSettings."));
