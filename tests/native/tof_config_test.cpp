#include <gtest/gtest.h>

#include "enum_byte_rule.hpp"
#include "tof/config.hpp"

using namespace tk;

TEST(TofConfigEnums, ByteRulesAndNames) {
  expect_byte_rule<BuildStrategy>();
  expect_byte_rule<TofOperationMode>();
  EXPECT_EQ(enum_from_u8<BuildStrategy>(3), BuildStrategy::Unknown);
  EXPECT_EQ(enum_from_u8<BuildStrategy>(101), BuildStrategy::Adaptive);
  EXPECT_EQ(enum_from_u8<BuildStrategy>(103), BuildStrategy::Unknown);
  EXPECT_EQ(enum_from_u8<TofOperationMode>(29), TofOperationMode::Unknown);
  EXPECT_EQ(enum_from_u8<TofOperationMode>(40), TofOperationMode::RBCalcCRC32);
  EXPECT_EQ(enum_from_name<BuildStrategy>("AdaptiveThorough"), BuildStrategy::AdaptiveThorough);
  EXPECT_EQ(enum_from_name<BuildStrategy>("adaptive"), std::nullopt);
  EXPECT_EQ(enum_name(TofOperationMode::RBWaveform), "RBWaveform");
}
