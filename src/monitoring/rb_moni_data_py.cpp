// Python face of RBMoniData and RBMoniDataSeries (submodule monitoring).
#include "monitoring/moni_series.hpp"
#include "monitoring/rb_moni_data.hpp"
#include "python/bind.hpp"
#include "python/moni.hpp"
#include "python/moni_series.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using RB = tk::RBMoniData;

// Exposes the readout-board record to Python: construction, the shared record and dictionary
// interfaces, and one getter per listed field. mag_tot and lost_event_ids_over_rate are member
// functions, so those two values are computed from the stored fields rather than stored. The ratio
// reads 0 when the rate is 0. board_id and the raw lost_event_ids have no getter of their own
// here. The rail getters give single floats, unlike the power board's three-element arrays.
TK_PY_CLASS(RB, "RBMoniData",
            "Sensors on the individual RB\n \nThis includes temperatures, power data,\npressure, humidity\nas well as the magnetic sensors",
            py::constructor<RB>(),
            py::record_interface<RB, py::ReprStyle::PyWrapper>(),
            py::dictionary_view<RB>(),
            py::getter<&RB::rate>("rate", ""),
            py::getter<&RB::timestamp>("timestamp", ""),
            py::getter<&RB::tmp_drs>("tmp_drs", ""),
            py::getter<&RB::tmp_clk>("tmp_clk", ""),
            py::getter<&RB::tmp_adc>("tmp_adc", ""),
            py::getter<&RB::tmp_zynq>("tmp_zynq", ""),
            py::getter<&RB::tmp_lis3mdltr>("tmp_lis3mdltr", ""),
            py::getter<&RB::tmp_bm280>("tmp_bm280", ""),
            py::getter<&RB::pressure>("pressure", ""),
            py::getter<&RB::humidity>("humidity", ""),
            py::getter<&RB::mag_x>("mag_x", ""),
            py::getter<&RB::mag_y>("mag_y", ""),
            py::getter<&RB::mag_z>("mag_z", ""),
            py::getter<&RB::mag_tot>("mag_tot", ""),
            py::getter<&RB::lost_event_ids_over_rate>("lost_event_ids_over_rate", ""),
            py::getter<&RB::drs_dvdd_voltage>("drs_dvdd_voltage", ""),
            py::getter<&RB::drs_dvdd_current>("drs_dvdd_current", ""),
            py::getter<&RB::drs_dvdd_power>("drs_dvdd_power", ""),
            py::getter<&RB::p3v3_voltage>("p3v3_voltage", ""),
            py::getter<&RB::p3v3_current>("p3v3_current", ""),
            py::getter<&RB::p3v3_power>("p3v3_power", ""),
            py::getter<&RB::zynq_voltage>("zynq_voltage", ""),
            py::getter<&RB::zynq_current>("zynq_current", ""),
            py::getter<&RB::zynq_power>("zynq_power", ""),
            py::getter<&RB::p3v5_voltage>("p3v5_voltage", ""),
            py::getter<&RB::p3v5_current>("p3v5_current", ""),
            py::getter<&RB::p3v5_power>("p3v5_power", ""),
            py::getter<&RB::adc_dvdd_voltage>("adc_dvdd_voltage", ""),
            py::getter<&RB::adc_dvdd_current>("adc_dvdd_current", ""),
            py::getter<&RB::adc_dvdd_power>("adc_dvdd_power", ""),
            py::getter<&RB::adc_avdd_voltage>("adc_avdd_voltage", ""),
            py::getter<&RB::adc_avdd_current>("adc_avdd_current", ""),
            py::getter<&RB::adc_avdd_power>("adc_avdd_power", ""),
            py::getter<&RB::drs_avdd_voltage>("drs_avdd_voltage", ""),
            py::getter<&RB::drs_avdd_current>("drs_avdd_current", ""),
            py::getter<&RB::drs_avdd_power>("drs_avdd_power", ""),
            py::getter<&RB::n1v5_voltage>("n1v5_voltage", ""),
            py::getter<&RB::n1v5_current>("n1v5_current", ""),
            py::getter<&RB::n1v5_power>("n1v5_power", ""));


// Python series type over RBMoniData records, with whatever series_interface provides for a
// monitoring record; it carries no docstring.
TK_PY_CLASS(tk::MoniSeries<RB>, "RBMoniDataSeries", "", py::series_interface<RB>());
