/*
 * Renders the settings as text through the shared settings formatter.
 */
#include "tof/settings/analysis_engine_settings.hpp"

#include "tof/settings/toml_rules.hpp"

namespace tk {

std::string display(const AnalysisEngineSettings& s) { return settings::settings_text_form(s); }

}  // namespace tk
