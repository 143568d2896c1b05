// Python faces of TofCommandCode, TofCommand and the command builders of `tof`.
#include "packets/packable.hpp"
#include "python/enum.hpp"
#include "python/record.hpp"
#include "tof/commands.hpp"

namespace py = tk::py;
using tk::TofCommand;
using tk::TofCommandCode;

namespace {

// Passes a serialization error (a payload over 255 bytes) through unchanged; on success the bytes
// are handed to Python as a bytes object.
tk::Result<py::PyBytes> command_bytes(const TofCommand& c) {
  auto b = c.to_bytestream();
  if (!b) return tk::unexpected(b.error());
  return py::PyBytes{std::move(*b)};
}

// Unlike to_bytestream, this returns the bytes of the whole TofPacket that pack wraps the command
// in, not just the command's frame.
tk::Result<py::PyBytes> wrap_n_pack(const TofCommand& c) {
  auto p = tk::pack(c);
  if (!p) return tk::unexpected(p.error());
  return py::PyBytes{p->to_bytestream()};
}

// The code's getter takes the command exclusively, like its setter.
TofCommandCode get_code(TofCommand& c) { return c.command_code; }
// Any defined code may be set; the payload is left as it is.
void set_code(TofCommand& c, TofCommandCode code) { c.command_code = code; }
// The raw code byte, e.g. 31 for DataRunStart.
uint8_t get_cc_u8(const TofCommand& c) { return tk::to_u8(c.command_code); }

// One instantiation per code for the commands that need no data: each gives an empty payload.
template <TofCommandCode C>
TofCommand plain_command() {
  return tk::make_command(C);
}

// Carries exactly one RB id. shutdown_all_rbs uses the same code with an empty payload.
TofCommand shutdown_rb(uint8_t rb) { return tk::make_command(TofCommandCode::ShutdownRB, {rb}); }
std::optional<TofCommand> shutdown_rat(uint8_t rat) { return tk::shutdown_rat(rat); }
std::optional<TofCommand> shutdown_ratpair(uint8_t pdu, uint8_t pduchannel) {
  return tk::shutdown_ratpair(pdu, pduchannel);
}
// The payload is a single byte, 1 to enable and 0 to disable.
TofCommand enable_verification_run(bool enabled) {
  return tk::make_command(TofCommandCode::StartValidationRun, {uint8_t(enabled ? 1 : 0)});
}
// Refusal text from the core builder (more than 255 ids) is raised as a Python ValueError.
TofCommand restart_sorvexrb(std::vector<uint8_t> rbs) {
  auto c = tk::restart_sorvexrb(rbs);
  if (!c) py::value_error(c.error());
  return std::move(*c);
}
// An oversized diff raises ValueError; any other failure is raised as a Python I/O error built
// from the stored I/O error.
TofCommand apply_settings_diff(std::string default_path, std::string modified_path) {
  auto c = tk::apply_settings_diff(default_path, modified_path);
  if (!c) {
    if (c.error().too_long)
      py::value_error("Command payload is too long! Sorry, you have to split this up in multiple changes!");
    py::raise_error(py::Err::IO, c.error().io);
  }
  return std::move(*c);
}
// Exposed on its own so Python can format board ids, e.g. 7 as "RB07".
std::string to_board_id_string(uint32_t rb_id) { return tk::to_board_id_string(rb_id); }

}  // namespace

// The enum's Python form is built from its trait table.
TK_PY_CLASS(TofCommandCode, "TofCommandCode", "", py::enumeration<TofCommandCode>());

// The constructor makes a command with code Unknown and an empty payload; the code is readable and
// writable, while the payload is reached through the record interface.
TK_PY_CLASS(TofCommand, "TofCommand",
            "A general command class with an arbitrary payload\n\nCommands are meant to be small. All commands are "
            "broadcast;\neach receiver decides whether to react.",
            py::constructor<TofCommand>(),
            py::getter<&get_code>("command_code", ""),
            py::setter<&set_code>("command_code", "", "command_code"),
            py::method<&get_cc_u8>("get_cc_u8", "()", "The command code as a plain integer"),
            py::method<&command_bytes>("to_bytestream", "()", ""),
            py::method<&wrap_n_pack>("wrap_n_pack", "()", "The bytes of the command packed into a TofPacket"),
            py::record_interface<TofCommand, py::ReprStyle::PyWrapper>());

// Command-building functions registered in the `tof` module. Each returns a command without
// sending it. shutdown_rat and shutdown_ratpair give nothing for an unknown RAT or PDU channel,
// after logging an error.
TK_PY_FUNCTIONS(
    tof,
    py::function<&to_board_id_string>("to_board_id_string", "(rb_id)", "Convert an int value to the board ID string."),
    py::function<&plain_command<TofCommandCode::DataRunStart>>(
        "start_run", "()", "Trigger the start of a new data run with \nthe next active config"),
    py::function<&plain_command<TofCommandCode::DataRunStop>>("stop_run", "()", "Stop the current active run and idle"),
    py::function<&restart_sorvexrb>("restart_sorvexrb", "(rbs)",
                                    "Restart the sorvex-rb clients on the given boards\n\n# Arguments\n  * rbs: "
                                    "restart the client on the given rb ids, \n         if empty, restart on all of "
                                    "them"),
    py::function<&enable_verification_run>("enable_verification_run", "(enabled)",
                                            "Enable verfication runs before every run start\n\nA verification run "
                                            "will not send any event\npackets, but only a TofDetectorStatus frame"),
    py::function<&plain_command<TofCommandCode::ShutdownRB>>("shutdown_all_rbs", "()",
                                                             "Send the 'sudo shutdown now' command to\nALL RBs"),
    py::function<&shutdown_rat>("shutdown_rat", "(rat)",
                                "Send the 'sudo shutdown now' command to all RBs in a RAT\n\n# Arguments:\n  * rat "
                                ": The RAT id for the rat the RBs to be \n          shutdown live in "),
    py::function<&shutdown_ratpair>(
        "shutdown_ratpair", "(pdu, pduchannel)",
        "Send the 'sudo shutdown now' command to all RBs in a RAT\n\nThis will prepare the shutdown command for the "
        "RBs in the \nRATs which are connected to a specific pdu channel\n\n# Arguments:\n  * pdu        : PDU ID "
        "(0-3)\n  * pduchannel : PDU Channel (0-7)"),
    py::function<&shutdown_rb>("shutdown_rb", "(rb)",
                               "Send the 'sudo shutdown now' command to a single RB\n\n# Arguements:\n  * rb :  The "
                               "RB id of the RB to be shutdown \n          (NOT RAT)"),
    py::function<&plain_command<TofCommandCode::ShutdownCPU>>(
        "shutdown_tofcpu", "()", "Send the 'sudo shutdown now command to\nthe TOF main computer (\"TOFCPU\")"),
    py::function<&plain_command<TofCommandCode::RunScriptAlfa>>("run_action_alfa", "()", "Custom run action alfa"),
    py::function<&plain_command<TofCommandCode::RunScriptBravo>>("run_action_bravo", "()", "Custom run action bravo"),
    py::function<&plain_command<TofCommandCode::RunScriptCharlie>>("run_action_charlie", "()",
                                                                   "Custom run action charlie"),
    py::function<&plain_command<TofCommandCode::RunScriptWhiskey>>("run_action_whiskey", "()",
                                                                   "Custom run action whiskey"),
    py::function<&plain_command<TofCommandCode::RunScriptTango>>("run_action_tango", "()", "Custom run action tango"),
    py::function<&plain_command<TofCommandCode::RunScriptFoxtrott>>("run_action_foxtrott", "()",
                                                                    "Custom run action foxtrott"),
    py::function<&plain_command<TofCommandCode::RequestSorvexSettings>>("request_sorvex_settings", "()", ""),
    py::function<&plain_command<TofCommandCode::ResetConfigWDefault>>("restore_default_config", "()", ""),
    py::function<&apply_settings_diff>("apply_settings_diff", "(default, modified)", "Apply a config diff"));
