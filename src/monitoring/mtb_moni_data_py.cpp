// Python face of MtbMoniData and MtbMoniDataSeries (submodule monitoring).
#include "monitoring/mtb_moni_data.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using Mtb = tk::MtbMoniData;

namespace {
// Free functions wrap the code-to-volt conversion, so the Python getters below return volts rather
// than raw converter codes.
float vccint(const Mtb& m) { return Mtb::supply_volts(m.vccint); }
float vccaux(const Mtb& m) { return Mtb::supply_volts(m.vccaux); }
float vccbram(const Mtb& m) { return Mtb::supply_volts(m.vccbram); }
}  // namespace

// A fresh object has every field all bits set. The Python "tiu_busy_len" returns nanoseconds
// (cycles times 10). The temperature is reached as "fpga_temp" in °C. The status byte appears only
// as separate booleans, one per bit.
TK_PY_CLASS(Mtb, "MtbMoniData", "Monitoring the MTB",
            py::constructor<Mtb>(),
            py::record_interface<Mtb, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<Mtb>(),
            py::getter<&Mtb::rate>("rate", ""),
            py::getter<&Mtb::lost_rate>("lost_rate", ""),
            py::getter<&Mtb::tiu_busy_len_ns>("tiu_busy_len",
                                              "Length of the received BUSY signal from \nthe TIU in nanoseconds"),
            py::getter<&Mtb::daq_queue_len>("daq_queue_len", ""),
            py::getter<&Mtb::tiu_emulation_mode>("tiu_emulation_mode", ""),
            py::getter<&Mtb::tiu_use_aux_link>("tiu_use_aux_link", ""),
            py::getter<&Mtb::tiu_bad>("tiu_bad", ""),
            py::getter<&Mtb::tiu_busy_stuck>("tiu_busy_stuck", ""),
            py::getter<&Mtb::tiu_ignore_busy>("tiu_ignore_busy", ""),
            py::getter<&Mtb::fpga_temp>("fpga_temp", ""),
            py::getter<&vccint>("vccint", ""),
            py::getter<&vccaux>("vccaux", ""),
            py::getter<&vccbram>("vccbram", ""),
            py::getter<&Mtb::timestamp>("timestamp", ""));

// The series of this record, under the Python name MtbMoniDataSeries, with the members
// series_interface gives it.
TK_PY_CLASS(tk::MoniSeries<Mtb>, "MtbMoniDataSeries", "", py::series_interface<Mtb>());
