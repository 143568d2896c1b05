// Python face of the versioned records: tracker-strip masks, pedestals,
// common-mode noise, transfer functions and paddle timing constants.
#include "database/versioned.hpp"
#include "python/bind.hpp"

namespace py = tk::py;
using tk::TofPaddleTimingConstant;
using tk::TrackerStripCmnNoise;
using tk::TrackerStripMask;
using tk::TrackerStripPedestal;
using tk::TrackerStripTransferFunction;

namespace {

// Shared docstring for the all_names method of all five classes.
constexpr const char* kAllNamesDoc =
    "Get all names for registered datasets. These\ncan be used in .as_dict_by_name() to query \nthe db for a set of "
    "values";

// Declared without a general body; only the five specializations below exist, each framing the
// record's text form for Python's repr.
template <class K>
std::string versioned_repr(const K& k);
template <>
std::string versioned_repr(const TrackerStripMask& k) {
  return "<TrackerStripMask: " + k.to_string() + ">";
}
template <>
std::string versioned_repr(const TrackerStripPedestal& k) {
  return "<TrackerStripPedestal: " + k.to_string() + ">";
}
template <>
std::string versioned_repr(const TrackerStripCmnNoise& k) {
  return "<TrackerStripCmnNoise: " + k.to_string() + ">";
}
template <>
std::string versioned_repr(const TrackerStripTransferFunction& k) {
  return "<TrackerStripTransferFunction: " + k.to_string() + ">";
}
template <>
std::string versioned_repr(const TofPaddleTimingConstant& k) {
  return "<TofPaddleTimingConstant: " + k.to_string() + ">";
}

// None when the database cannot be opened; a failing query is an internal
// error.
template <class K>
std::optional<std::vector<std::string>> all_names() {
  // On success the names are handed straight back in the optional.
  auto names = K::all_names();
  if (names) return std::move(*names);
  // NamesError is inspected as a variant: the InternalError alternative, produced when the names
  // query fails, becomes a Python exception carrying its message.
  if (const auto* internal = std::get_if<tk::InternalError>(&names.error()))
    throw py::InternalError(internal->message);
  // Any other alternative, which the shared template produces for a failed connection, is returned
  // as None.
  return std::nullopt;
}

// None (with a log line) when the database cannot be opened.
template <class K>
std::optional<typename K::Map> as_dict_by_name(std::string name) {
  // An empty name loads every row of the table instead of one set.
  auto map = K::as_dict_by_name(name);
  if (map) return std::move(*map);
  // Reached only on a connection error on the named path; a failed query comes back as an empty
  // dict and never gets here. The log line is the kind's dictionary text, the error message and
  // the shell hint, in that order.
  tk::log::error(tk::db::kLogTarget, "{}{}{}", tk::db::VersionedTexts<K>::dictionary_failed, map.error().message,
                 tk::db::kDictionaryHint);
  return std::nullopt;
}

// Converts pulse_chn to uint32_t for the pulse_cn attribute.
uint32_t pulse_cn(const TrackerStripCmnNoise& n) { return uint32_t(n.pulse_chn); }

// The three loading methods every versioned class has.
template <class K>
py::Members loaders(const char* by_name_doc) {
  // Returns the three static loaders as one member group so each class registration lists them in
  // a single entry; by_name_doc becomes the docstring of as_dict_by_name, and null leaves it
  // without one.
  return {py::static_method<&K::all>("all", "()", nullptr),
          py::static_method<&all_names<K>>("all_names", "()", kAllNamesDoc),
          py::static_method<&as_dict_by_name<K>>("as_dict_by_name", "(name)", by_name_doc)};
}

}  // namespace

// Each versioned class is registered the same way: default constructor, framed repr, the loader
// group, then getters for its key, volume id and validity timestamps, followed by its own values.
TK_PY_CLASS(TrackerStripMask, "TrackerStripMask", 
            "Masking of unusable strips as curated by the tracker team ",
            py::constructor<TrackerStripMask>(), py::repr<&versioned_repr<TrackerStripMask>>(), loaders<TrackerStripMask>(nullptr),
            py::getter<&TrackerStripMask::strip_id>("strip_id", nullptr),
            py::getter<&TrackerStripMask::volume_id>("volume_id", nullptr),
            py::getter<&TrackerStripMask::utc_timestamp_start>("utc_timestamp_start", nullptr),
            py::getter<&TrackerStripMask::utc_timestamp_stop>("utc_timestamp_stop", nullptr),
            py::getter<&TrackerStripMask::name>("name", nullptr),
            py::getter<&TrackerStripMask::active>("active", nullptr));

// Pedestals expose no name getter; the mean, sigma and mean-value flag follow the timestamps.
TK_PY_CLASS(TrackerStripPedestal, "TrackerStripPedestal", 
            "Measurement of tracker pedestal values for each strip",
            py::constructor<TrackerStripPedestal>(), py::repr<&versioned_repr<TrackerStripPedestal>>(),
            loaders<TrackerStripPedestal>(nullptr),
            py::getter<&TrackerStripPedestal::strip_id>("strip_id", nullptr),
            py::getter<&TrackerStripPedestal::volume_id>("volume_id", nullptr),
            py::getter<&TrackerStripPedestal::utc_timestamp_start>("utc_timestamp_start", nullptr),
            py::getter<&TrackerStripPedestal::utc_timestamp_stop>("utc_timestamp_stop", nullptr),
            py::getter<&TrackerStripPedestal::pedestal_mean>("pedestal_mean", nullptr),
            py::getter<&TrackerStripPedestal::pedestal_sigma>("pedestal_sigam", nullptr),
            py::getter<&TrackerStripPedestal::is_mean_value>("is_mean_value", nullptr));

// pulse_cn is bound to the adapter rather than the member, and get_common_level is exposed as an
// instance method taking adc.
TK_PY_CLASS(TrackerStripCmnNoise, "TrackerStripCmnNoise",
            "Common noise subtraction - pulse channels on the wafers and get the average adc. \nThe gain is available as well.",
            py::constructor<TrackerStripCmnNoise>(), py::repr<&versioned_repr<TrackerStripCmnNoise>>(),
            loaders<TrackerStripCmnNoise>(nullptr),
            py::getter<&TrackerStripCmnNoise::strip_id>("strip_id", nullptr),
            py::getter<&TrackerStripCmnNoise::volume_id>("volume_id", nullptr),
            py::getter<&TrackerStripCmnNoise::utc_timestamp_start>("utc_timestamp_start", nullptr),
            py::getter<&TrackerStripCmnNoise::utc_timestamp_stop>("utc_timestamp_stop", nullptr),
            py::getter<&TrackerStripCmnNoise::name>("name", nullptr),
            py::getter<&TrackerStripCmnNoise::gain>("gain", nullptr), py::getter<&pulse_cn>("pulse_cn", nullptr),
            py::getter<&TrackerStripCmnNoise::gain_is_mean>("gain_is_mean", nullptr),
            py::getter<&TrackerStripCmnNoise::pulse_is_mean>("pulse_is_mean", nullptr),
            py::getter<&TrackerStripCmnNoise::pulse_avg>("pulse_avg", nullptr),
            py::method<&TrackerStripCmnNoise::get_common_level>("get_common_level", "(adc)", nullptr));

// transfer_fn is exposed as an instance method, so Python callers get the same piecewise
// evaluation and the same warning above 1600.
TK_PY_CLASS(TrackerStripTransferFunction, "TrackerStripTransferFunction",
            "Tracker transfer functions connect the tracker adc to a measurement of energy",
            py::constructor<TrackerStripTransferFunction>(), py::repr<&versioned_repr<TrackerStripTransferFunction>>(),
            loaders<TrackerStripTransferFunction>(nullptr),
            py::getter<&TrackerStripTransferFunction::strip_id>("strip_id", nullptr),
            py::getter<&TrackerStripTransferFunction::volume_id>("volume_id", nullptr),
            py::getter<&TrackerStripTransferFunction::utc_timestamp_start>("utc_timestamp_start", nullptr),
            py::getter<&TrackerStripTransferFunction::utc_timestamp_stop>("utc_timestamp_stop", nullptr),
            py::getter<&TrackerStripTransferFunction::name>("name", nullptr),
            py::method<&TrackerStripTransferFunction::transfer_fn>("transfer_fn", "(adc)", nullptr));

// Only this class passes a docstring into the loader group, where it becomes the help text of
// as_dict_by_name; the class docstring itself is empty.
TK_PY_CLASS(TofPaddleTimingConstant, "TofPaddleTimingConstant", "",
            py::constructor<TofPaddleTimingConstant>(), py::repr<&versioned_repr<TofPaddleTimingConstant>>(),
            loaders<TofPaddleTimingConstant>(
                "Get the TOF paddle timing constants as associated by a specific \nname\n\n# Arguments \n  * name : "
                "The name the constants are associated with "),
            py::getter<&TofPaddleTimingConstant::paddle_id>("paddle_id", nullptr),
            py::getter<&TofPaddleTimingConstant::volume_id>("volume_id", nullptr),
            py::getter<&TofPaddleTimingConstant::utc_timestamp_start>("utc_timestamp_start", nullptr),
            py::getter<&TofPaddleTimingConstant::utc_timestamp_stop>("utc_timestamp_stop", nullptr),
            py::getter<&TofPaddleTimingConstant::name>("name", nullptr),
            py::getter<&TofPaddleTimingConstant::version>("version", nullptr),
            py::getter<&TofPaddleTimingConstant::timing_constant>("timing_constant", nullptr));
