#pragma once
// The waveform analysis of one readout-board event: for each paddle of the
// board, pedestal, first peak, constant-fraction time, charge and times over
// two thresholds of sides A and B, plus the phase of the 20 MHz reference
// on channel 9; the event's hits are replaced by the results.
#include <variant>

#include "database/readout_board.hpp"
#include "errors.hpp"
#include "events/rb_event.hpp"
#include "tof/settings/analysis_engine_settings.hpp"

namespace tk {

// DataMangling or NoChannel9 (event unchanged), MissingChannel when
// channel 9 has no full waveform (event unchanged), or an InternalError for
// a pedestal window beyond the 1024 samples.
using WaveformAnalysisError = std::variant<AnalysisError, InternalError>;

Result<void, WaveformAnalysisError> waveform_analysis(RBEvent& event, const ReadoutBoard& rb,
                                                      const AnalysisEngineSettings& settings);

}  // namespace tk
