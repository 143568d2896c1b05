#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <utility>

#include "io/tof_reader.hpp"
#include "packets/packet_bytes.hpp"
#include "packets/tof_packet.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using B = std::vector<uint8_t>;

B counting(size_t n, uint8_t start = 1) {
  B b(n);
  std::iota(b.begin(), b.end(), start);
  return b;
}

constexpr size_t kIn = PacketBytes::kInline;

// Sizes on both sides of the inline limit, and one far beyond it.
const size_t kSizes[] = {0, 1, 15, 16, 17, kIn - 1, kIn, kIn + 1, 18 * 1024};

TEST(PacketBytes, CopiesAndMovesKeepEveryByte) {
  for (size_t n : kSizes) {
    SCOPED_TRACE(n);
    const B want = counting(n);
    PacketBytes a(want);
    EXPECT_EQ(a, want);
    EXPECT_EQ(a.size(), n);
    EXPECT_EQ(a.empty(), n == 0);

    PacketBytes copy(a);
    EXPECT_EQ(copy, want);
    EXPECT_NE(copy.data(), a.data());

    PacketBytes moved(std::move(copy));
    EXPECT_EQ(moved, want);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from payload is empty and usable
    copy.push_back(7);
    EXPECT_EQ(copy, B{7});

    PacketBytes assigned{9, 9, 9};
    assigned = std::move(moved);
    EXPECT_EQ(assigned, want);
    PacketBytes copied{1};
    copied = assigned;
    EXPECT_EQ(copied, want);
    copied = copied;  // self-assignment keeps the bytes
    EXPECT_EQ(copied, want);

    // Bytes and views made from it, and equality either way round.
    EXPECT_EQ(B(assigned), want);
    ByteView v = assigned;
    EXPECT_EQ(v.size(), n);
    EXPECT_TRUE(want == assigned);
    if (n) EXPECT_FALSE(assigned == counting(n, 2));
    EXPECT_FALSE(assigned == counting(n + 1));
  }
}

TEST(PacketBytes, GrowingAndShrinking) {
  PacketBytes p;
  B want;
  for (size_t i = 0; i < 3 * kIn; ++i) {
    p.push_back(uint8_t(i * 7));
    want.push_back(uint8_t(i * 7));
  }
  EXPECT_EQ(p, want);
  EXPECT_GE(p.capacity(), p.size());

  // resize fills new bytes with the value, as a vector does; shrinking keeps
  // the front.
  p.resize(2);
  EXPECT_EQ(p, (B{0, 7}));
  p.resize(5, 0xEE);
  EXPECT_EQ(p, (B{0, 7, 0xEE, 0xEE, 0xEE}));
  p.resize(kIn + 40);
  EXPECT_EQ(p[4], 0xEE);
  EXPECT_EQ(p[5], 0);
  EXPECT_EQ(p.back(), 0);

  // resize_for_overwrite keeps the bytes it had.
  PacketBytes q{1, 2, 3};
  q.resize_for_overwrite(kIn + 1);
  EXPECT_EQ(q[0], 1);
  EXPECT_EQ(q[2], 3);
  EXPECT_EQ(q.size(), kIn + 1);

  q.clear();
  EXPECT_TRUE(q.empty());
  q.shrink_to_fit();
  EXPECT_EQ(q.size(), 0u);
  q.assign(4, 0x11);
  EXPECT_EQ(q, (B{0x11, 0x11, 0x11, 0x11}));
}

TEST(PacketBytes, AssignFromRangesAndFromItself) {
  PacketBytes p;
  const B src = counting(kIn + 5);
  p.assign(src.begin(), src.end());
  EXPECT_EQ(p, src);
  p.assign(src.data(), src.data() + 3);
  EXPECT_EQ(p, (B{1, 2, 3}));
  p = {4, 5};
  EXPECT_EQ(p, (B{4, 5}));
  p = src;
  EXPECT_EQ(p, src);
  // A part of its own bytes.
  p.assign(p.data() + 1, p.data() + 4);
  EXPECT_EQ(p, (B{2, 3, 4}));
  p.insert(p.end(), src.begin(), src.begin() + 2);
  EXPECT_EQ(p, (B{2, 3, 4, 1, 2}));
  p.insert(p.begin() + 1, src.begin() + 8, src.begin() + 10);
  EXPECT_EQ(p, (B{2, 9, 10, 3, 4, 1, 2}));
  // Its own bytes, inserted so that the payload leaves the inline area.
  while (p.size() <= kIn) p.insert(p.begin(), p.begin(), p.end());
  EXPECT_EQ(p.size(), 7u * 32);
  EXPECT_EQ(B(p.begin(), p.begin() + 7), (B{2, 9, 10, 3, 4, 1, 2}));
  EXPECT_EQ(B(p.end() - 7, p.end()), (B{2, 9, 10, 3, 4, 1, 2}));
  p.assign(src.data(), src.data() + 5);
  EXPECT_EQ(p.at(4), 5);
  EXPECT_THROW(p.at(5), std::out_of_range);
}

TEST(PacketBytes, RefusesMoreThanASizeFieldHolds) {
  PacketBytes p{1};
  EXPECT_THROW(p.reserve(PacketBytes::max_size() + 1), std::length_error);
  EXPECT_EQ(p, B{1});
}

TEST(PacketBytes, PacketsRoundTripAtEverySize) {
  for (size_t n : kSizes) {
    SCOPED_TRACE(n);
    TofPacket p;
    p.packet_type = TofPacketType::RBMoniData;
    p.payload = counting(n);
    const Bytes wire = p.to_bytestream();
    size_t pos = 0;
    auto back = TofPacket::from_bytestream(wire, pos);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payload, counting(n));
    EXPECT_EQ(pos, wire.size());
  }
}

// The reader reads payloads straight into the packet: every size gives the
// bytes of the file, also when the records lie across the read buffer's
// boundaries.
TEST(PacketBytes, ReaderGivesEveryPayloadSize) {
  testing::TempDir dir;
  B file;
  std::vector<B> want;
  for (int round = 0; round < 40; ++round) {
    for (size_t n : kSizes) {
      B payload = counting(n, uint8_t(round));
      TofPacket p;
      p.packet_type = TofPacketType::RBMoniData;
      p.payload = payload;
      const Bytes wire = p.to_bytestream();
      file.insert(file.end(), wire.begin(), wire.end());
      want.push_back(std::move(payload));
    }
  }
  ASSERT_GT(file.size(), 4 * DataReader::kBufferSize);
  auto r = TofPacketReader::open(dir.write("Run1_0.240501_120000UTC.tof.zelk", file));
  ASSERT_TRUE(r);
  size_t i = 0;
  while (auto p = r->next()) {
    ASSERT_LT(i, want.size());
    EXPECT_EQ(p->payload, want[i]) << "record " << i;
    ++i;
  }
  EXPECT_EQ(i, want.size());
}

}  // namespace
}  // namespace tk
