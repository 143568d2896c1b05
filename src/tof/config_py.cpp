// Python faces of the run-settings enumerations and configuration records.
#include "python/enum.hpp"
#include "python/record.hpp"
#include "tof/config.hpp"

namespace py = tk::py;
using tk::TofRunConfig;
using tk::TriggerConfig;

// py::enumeration is instantiated for tk::BuildStrategy, whose EnumTraits table lists the names
// and the Unknown fallback.
TK_PY_CLASS(tk::BuildStrategy, "BuildStrategy", "Build Strategy\n", py::enumeration<tk::BuildStrategy>());
TK_PY_CLASS(tk::TofOperationMode, "TofOperationMode",
            "How to operate the readout Default mode is to request\nevents from the MasterTrigger.\n\nAll "
            "waveforms can be streamed instead, which caps the rate of the\nwhole TOF at 112 Hz because of the "
            "capacity of the switches.", py::enumeration<tk::TofOperationMode>());
// Registered without a py::constructor, unlike the two records below.
TK_PY_CLASS(tk::PreampBiasConfig, "PreampBiasConfig", "Set preamp voltages");
TK_PY_CLASS(tk::RBChannelMaskConfig, "RBChannelMaskConfig", "");

// The getter returns the optional, so an unset runtime reads as None. The setter goes through
// set_runtime, so assigning a value also sets bit 0, and the value then reaches to_bytestream.
TK_PY_CLASS(TofRunConfig, "TofRunConfig", "",
            py::constructor<TofRunConfig>(),
            py::getter<&TofRunConfig::runtime>("runtime", "Run time in seconds, or None when unset"),
            py::setter<&TofRunConfig::set_runtime>("runtime", "Run time in seconds, or None when unset", "runtime"),
            py::record_interface<TofRunConfig, py::ReprStyle::PyWrapper>());

namespace {

using T = TriggerConfig;

// Stores a value and sets the field's bit.
template <auto M, uint32_t B, class V>
void set_field(T& c, V v) {
  // Calling T::set keeps the value and its mask bit together. As a free function taking the record
  // first, its address fills the same setter slots as set_hb_send_interval.
  c.set<M, B>(v);
}

// None unsets the heartbeat interval (and clears its bit).
void set_hb_send_interval(T& c, std::optional<uint16_t> v) {
  // With a value it acts like set_field. With None it resets the optional and clears bit 9, so
  // to_bytestream writes UNSET_INTERVAL and decoding gives no interval.
  if (v)
    c.set<&T::hb_send_interval, T::HB_SEND_INTERVAL>(*v);
  else
    c.clear_hb_send_interval();
}

// Wraps the encoded record in py::PyBytes for the to_bytestream method.
py::PyBytes trigger_bytes(const T& c) { return {c.to_bytestream()}; }

// This getter takes the configuration exclusively, like the setters.
std::optional<uint16_t> get_mtb_moni_interval(T& c) { return c.mtb_moni_interval; }

// Property (getter and named setter) and subscript row of one field.
template <auto M, uint32_t B, class V>
py::Members field(const char* name, const char* arg) {
  // The getter reads the optional member directly; arg is the argument name shown for the setter.
  return {py::getter<M>(name, ""), py::setter<&set_field<M, B, V>>(name, "", arg)};
}
template <auto M, uint32_t B, class V>
py::ItemRow row(const char* name) {
  // A subscript write takes the same path as the property setter, so it also sets the mask bit.
  return py::item<M, &set_field<M, B, V>>(name);
}

}  // namespace

// Eight fields are registered through field(). mtb_moni_interval gets its own getter function, and
// hb_send_interval gets the setter that accepts None, so both are registered as separate getter
// and setter pairs. The items list covers all ten fields in bit order.
TK_PY_CLASS(T, "TriggerConfig", "",
            py::constructor<T>(),
            field<&T::zelk_trigger_use_beta, T::ZELK_TRIGGER_USE_BETA, bool>("zelk_trigger_use_beta",
                                                                            "zelk_trigger_use_beta"),
            field<&T::prescale, T::PRESCALE, float>("prescale", "prescale"),
            field<&T::trigger_type, T::TRIGGER_TYPE, tk::TriggerType>("trigger_type", "trigger_type"),
            field<&T::use_combo_trigger, T::USE_COMBO_TRIGGER, bool>("use_combo_trigger", "combo"),
            field<&T::combo_trigger_type, T::COMBO_TRIGGER_TYPE, tk::TriggerType>("combo_trigger_type",
                                                                                 "combo_trigger_type"),
            field<&T::combo_trigger_prescale, T::COMBO_TRIGGER_PRESCALE, float>("combo_trigger_prescale", "prescale"),
            field<&T::trace_suppression, T::TRACE_SUPPRESSION, bool>("trace_suppression", "tsup"),
            py::getter<&get_mtb_moni_interval>("mtb_moni_interval", ""),
            py::setter<&set_field<&T::mtb_moni_interval, T::MTB_MONI_INTERVAL, uint16_t>>("mtb_moni_interval", "",
                                                                                          "moni_int"),
            field<&T::tiu_ignore_busy, T::TIU_IGNORE_BUSY, bool>("tiu_ignore_busy", "ignore_busy"),
            py::getter<&T::hb_send_interval>("hb_send_interval", ""),
            py::setter<&set_hb_send_interval>("hb_send_interval", "", "hb_int"),
            py::items<T>({
                row<&T::zelk_trigger_use_beta, T::ZELK_TRIGGER_USE_BETA, bool>("zelk_trigger_use_beta"),
                row<&T::prescale, T::PRESCALE, float>("prescale"),
                row<&T::trigger_type, T::TRIGGER_TYPE, tk::TriggerType>("trigger_type"),
                row<&T::use_combo_trigger, T::USE_COMBO_TRIGGER, bool>("use_combo_trigger"),
                row<&T::combo_trigger_type, T::COMBO_TRIGGER_TYPE, tk::TriggerType>("combo_trigger_type"),
                row<&T::combo_trigger_prescale, T::COMBO_TRIGGER_PRESCALE, float>("combo_trigger_prescale"),
                row<&T::trace_suppression, T::TRACE_SUPPRESSION, bool>("trace_suppression"),
                row<&T::mtb_moni_interval, T::MTB_MONI_INTERVAL, uint16_t>("mtb_moni_interval"),
                row<&T::tiu_ignore_busy, T::TIU_IGNORE_BUSY, bool>("tiu_ignore_busy"),
                row<&T::hb_send_interval, T::HB_SEND_INTERVAL, uint16_t>("hb_send_interval"),
            }),
            py::method<&trigger_bytes>("to_bytestream", "()", ""),
            py::record_interface<T, py::ReprStyle::PyWrapper>());
