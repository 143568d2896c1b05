/*
 * Exposes SorvexSettings to Python with a default constructor, a static from_file reading a TOML
 * settings file, and a repr that wraps display's text in one more "<SorvexSettings: ...>".
 */
#include "python/bind.hpp"
#include "tof/settings/sorvex_settings.hpp"

namespace py = tk::py;
using tk::SorvexSettings;

namespace {
std::string sorvex_repr(const SorvexSettings& s) { return "<SorvexSettings: " + display(s) + ">"; }
}  // namespace

TK_PY_CLASS(SorvexSettings, "SorvexSettings", nullptr, py::constructor<SorvexSettings>(),
            py::static_method<&SorvexSettings::from_file>(
                "from_file", "(filename)",
                "Read settings from a .toml file\n\n"
                "The file must hold every key of the run settings; nothing is filled in."),
            py::repr<&sorvex_repr>());
