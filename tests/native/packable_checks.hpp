#pragma once
// `from_tofpacket<T>` refuses a packet of another type, with the one log
// line naming the type the packet carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "packets/packable.hpp"

namespace tk::testing {

template <class T>
void expect_refused_as(TofPacket p, TofPacketType other, const std::string& other_name) {
  p.packet_type = other;
  LogCapture log;
  auto r = from_tofpacket<T>(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SerializationError::IncorrectPacketType);
  EXPECT_EQ(log.errors(), std::vector<std::string>{"This bytestream is not for a " + other_name + " packet!"});
}

}  // namespace tk::testing
