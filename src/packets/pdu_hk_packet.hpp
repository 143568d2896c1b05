#pragma once
// Housekeeping of the power distribution units, whose voltage and power
// monitors are PAC1934 chips.  No byte layout is defined for these records:
// nothing reads them from bytes or writes them; they are plain values.
#include <cstdint>

#include "packets/telemetry_packet_header.hpp"

namespace tk {

// One channel of a PAC1934.
struct PduChannel {
  int64_t vpower_acc = 0;  // accumulated power
  int32_t vbus = 0;
  int32_t vsense = 0;
  int32_t vbus_avg = 0;
  int32_t vsense_avg = 0;
  int32_t vpower = 0;

  bool operator==(const PduChannel&) const = default;
};

// Register image of one PAC1934, named after the chip's registers.
struct Pac1934 {
  int32_t ctrl = 0;
  int32_t acc_count = 0;
  int32_t channel_dis = 0;
  int32_t neg_pwr = 0;
  int32_t slow = 0;
  int32_t ctrl_act = 0;
  int32_t channel_dis_act = 0;
  int32_t neg_pwr_act = 0;
  int32_t ctrl_lat = 0;
  int32_t channel_dis_lat = 0;
  int32_t neg_pwr_lat = 0;
  int32_t pid = 0;  // product id
  int32_t mid = 0;  // manufacturer id

  bool operator==(const Pac1934&) const = default;
};

// Housekeeping of one PDU.
struct PduHKPacket {
  int32_t pdu_type = 0;
  int32_t pdu_id = 0;
  int32_t vbat = 0;  // battery voltage
  int32_t pdu_count = 0;
  int32_t error = 0;
  TelemetryPacketHeader header;

  bool operator==(const PduHKPacket&) const = default;
};

}  // namespace tk
