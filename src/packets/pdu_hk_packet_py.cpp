// Python faces of the power-distribution housekeeping records: read-only
// properties, no constructor, no doc.
#include "packets/pdu_hk_packet.hpp"
#include "python/bind.hpp"

namespace py = tk::py;

// Each of the six channel fields has a getter. vpower_acc is the 64-bit one, and a Python integer
// holds its full range. The getters are listed in a different order from the fields in the struct.
TK_PY_CLASS(tk::PduChannel, "PduChannel", "",
            py::getter<&tk::PduChannel::vbus>("vbus", ""),
            py::getter<&tk::PduChannel::vpower>("vpower", ""),
            py::getter<&tk::PduChannel::vsense>("vsense", ""),
            py::getter<&tk::PduChannel::vbus_avg>("vbus_avg", ""),
            py::getter<&tk::PduChannel::vpower_acc>("vpower_acc", ""),
            py::getter<&tk::PduChannel::vsense_avg>("vsense_avg", ""));

// All thirteen registers of the register image are exposed, each as a 32-bit signed value, the
// product and manufacturer ids included.
TK_PY_CLASS(tk::Pac1934, "Pac1934", "",
            py::getter<&tk::Pac1934::mid>("mid", ""),
            py::getter<&tk::Pac1934::pid>("pid", ""),
            py::getter<&tk::Pac1934::ctrl>("ctrl", ""),
            py::getter<&tk::Pac1934::slow>("slow", ""),
            py::getter<&tk::Pac1934::neg_pwr>("neg_pwr", ""),
            py::getter<&tk::Pac1934::neg_pwr_act>("neg_pwr_act", ""),
            py::getter<&tk::Pac1934::ctrl_act>("ctrl_act", ""),
            py::getter<&tk::Pac1934::ctrl_lat>("ctrl_lat", ""),
            py::getter<&tk::Pac1934::acc_count>("acc_count", ""),
            py::getter<&tk::Pac1934::channel_dis>("channel_dis", ""),
            py::getter<&tk::Pac1934::neg_pwr_lat>("neg_pwr_lat", ""),
            py::getter<&tk::Pac1934::channel_dis_act>("channel_dis_act", ""),
            py::getter<&tk::Pac1934::channel_dis_lat>("channel_dis_lat", ""));

// All five integer fields and the inner header are exposed. header yields a TelemetryPacketHeader,
// whose own Python face is bound separately, so its kmutime and other properties are reachable
// through this object.
TK_PY_CLASS(tk::PduHKPacket, "PduHKPacket", "",
            py::getter<&tk::PduHKPacket::vbat>("vbat", ""),
            py::getter<&tk::PduHKPacket::error>("error", ""),
            py::getter<&tk::PduHKPacket::header>("header", ""),
            py::getter<&tk::PduHKPacket::pdu_id>("pdu_id", ""),
            py::getter<&tk::PduHKPacket::pdu_type>("pdu_type", ""),
            py::getter<&tk::PduHKPacket::pdu_count>("pdu_count", ""));
