#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "bytes_read.hpp"
#include "io/read_file.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::TempDir;
using B = std::vector<uint8_t>;

B counting_bytes(size_t n) {
  B b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  return b;
}

TEST(ReadFile, SeekToAnyPositionReadsFromThere) {
  // A 16-byte buffer over 100 bytes: positions inside the buffered bytes,
  // behind them, ahead of them, at and past the end.
  TempDir d;
  const B bytes = counting_bytes(100);
  auto f = ReadFile::open(d.write("f.bin", bytes), 16);
  ASSERT_TRUE(f);
  uint8_t first[10];
  ASSERT_TRUE(f->read_exact(first, sizeof first));  // buffer holds 0..15
  EXPECT_EQ(f->position(), 10u);
  for (uint64_t to : {3u, 15u, 16u, 0u, 40u, 2u, 99u, 60u}) {
    SCOPED_TRACE(to);
    ASSERT_TRUE(f->seek_to(to));
    EXPECT_EQ(f->position(), to);
    auto b = f->read_u8();
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, bytes[to]);
    EXPECT_EQ(f->position(), to + 1);
  }
  ASSERT_TRUE(f->seek_to(100));
  EXPECT_FALSE(f->read_u8());
  ASSERT_TRUE(f->seek_to(250));  // past the end: the next read meets the end
  EXPECT_EQ(f->position(), 250u);
  EXPECT_FALSE(f->read_u8());
  // skip and large reads keep the position right.
  ASSERT_TRUE(f->seek_to(5));
  ASSERT_TRUE(f->skip(20));
  EXPECT_EQ(f->position(), 25u);
  B big(40);
  ASSERT_TRUE(f->read_exact(big.data(), big.size()));  // larger than the buffer
  EXPECT_EQ(big, B(bytes.begin() + 25, bytes.begin() + 65));
  EXPECT_EQ(f->position(), 65u);
  ASSERT_TRUE(f->seek_to(30));
  EXPECT_EQ(*f->read_u8(), bytes[30]);
}

TEST(ReadFile, PeekLooksAheadWithoutMoving) {
  // Two bytes anywhere ahead, from the buffer or from the file, and the
  // read position and the next read unchanged; the end is an error.
  TempDir d;
  const B bytes = counting_bytes(5000);
  auto f = ReadFile::open(d.write("f.bin", bytes), 16);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->seek_to(7));
  ASSERT_TRUE(f->read_u8());  // buffer holds 7..22
  auto at = [&](size_t i) { return static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)); };
  for (uint64_t ahead : {0u, 13u, 14u, 15u, 100u, 101u, 3000u, 20u, 4990u}) {
    SCOPED_TRACE(ahead);
    auto v = f->peek_u16(ahead);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, at(8 + ahead));
    EXPECT_EQ(f->position(), 8u);
  }
  EXPECT_EQ(*f->read_u8(), bytes[8]);
  EXPECT_FALSE(f->peek_u16(4999 - 9));  // one byte left there
  EXPECT_EQ(*f->peek_u16(4998 - 9), at(4998));
  EXPECT_FALSE(f->peek_u16(UINT64_MAX));
  EXPECT_EQ(*f->read_u8(), bytes[9]);
}

TEST(ReadFile, LookAheadReadsStayWithinWhatTheReadPositionPassed) {
  TempDir d;
  const B bytes = counting_bytes(3u << 20);
  const std::string path = d.write("f.bin", bytes);
  auto check = [&](ReadFile& f, uint64_t ahead) {
    auto v = f.peek_u16(ahead);
    ASSERT_TRUE(v);
    const uint64_t at = f.position() + ahead;
    ASSERT_EQ(*v, uint16_t(bytes[at] | bytes[at + 1] << 8)) << at;
  };
  {
    // Look-ups a fixed way ahead of a read position moving 7 bytes at a
    // time (the tails of heads back to back): the window grows, and a few
    // large reads cover them.
    auto f = ReadFile::open(path, 8192);
    ASSERT_TRUE(f);
    const uint64_t bytes_before = testing::bytes_read_by_process();
    const uint64_t calls_before = testing::read_calls_by_process();
    for (uint64_t n = 0; n < (1u << 20) / 7; ++n) {
      check(*f, 100000);
      ASSERT_TRUE(f->skip(7));
    }
    EXPECT_LE(testing::bytes_read_by_process() - bytes_before, uint64_t{2} << 20);
    EXPECT_LE(testing::read_calls_by_process() - calls_before, 400u);
  }
  {
    // Look-ups each just past the window read for the one before (16, 32,
    // .. 8192 bytes on, as a window that doubles would read), the read
    // position moving 7 bytes between them: what the windows read stays
    // within a few times the distance moved, whatever the look-ups ask for.
    auto f = ReadFile::open(path, 8192);
    ASSERT_TRUE(f);
    const uint64_t before = testing::bytes_read_by_process();
    uint64_t where = 1u << 20, step = 16;
    const uint64_t n = 20000;
    for (uint64_t i = 0; i < n; ++i) {
      check(*f, where - f->position());
      where += step;
      step = std::min<uint64_t>(step * 2, 8192);
      if (where + 2 > bytes.size()) where = 1u << 20, step = 16;
      ASSERT_TRUE(f->skip(7));
    }
    EXPECT_LE(testing::bytes_read_by_process() - before, 3 * 7 * n);
  }
  {
    // Look-ups far apart from a read position that does not move: a small
    // read each (and the reading of /proc/self/io itself).
    auto f = ReadFile::open(path, 8192);
    ASSERT_TRUE(f);
    const uint64_t before = testing::bytes_read_by_process();
    uint64_t n = 0;
    for (uint64_t ahead = 0; ahead + 2 < bytes.size(); ahead += 50000, ++n) check(*f, ahead);
    EXPECT_LE(testing::bytes_read_by_process() - before, 16 * n + 512);
  }
}

TEST(ReadFile, ScanForMarkerTriesEveryByteAsItsStart) {
  // A byte after `first` that is not `second` may start the marker itself;
  // the scan stops right after the first whole marker, also where it spans
  // two fills of the buffer.
  struct Case {
    uint8_t first, second;
    B bytes;
    uint64_t end;  // position after the marker; 0: none found
  };
  const Case cases[] = {
      {0xEB, 0x90, {0xEB, 0xEB, 0x90, 7}, 3},
      {0xEB, 0x90, {0xEB, 0xEB, 0xEB, 0x90}, 4},
      {0xEB, 0x90, {0x00, 0xEB, 0x90}, 3},
      {0xEB, 0x90, {0xEB, 0x00, 0x90, 0xEB}, 0},
      {0xEB, 0x90, {0x90, 0xEB, 0x11, 0xEB, 0x90}, 5},
      {0xAA, 0xAA, {0xAA, 0x14, 0xAA, 0xAA, 0xAA}, 4},
      {0xAA, 0xAA, {0x55, 0xAA, 0x55, 0xAA}, 0},
      {0xAA, 0xAA, {0xAA, 0xAA}, 2},
  };
  TempDir d;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string path = d.write("f" + std::to_string(i) + ".bin", c.bytes);
    for (size_t buffer : {1u, 2u, 3u, 64u}) {
      SCOPED_TRACE(::testing::PrintToString(c.bytes) + " buffer " + std::to_string(buffer));
      auto f = ReadFile::open(path, buffer);
      ASSERT_TRUE(f);
      uint64_t consumed = 0;
      const bool found = bool(f->scan_for_marker(c.first, c.second, consumed));
      EXPECT_EQ(found, c.end != 0);
      EXPECT_EQ(consumed, found ? c.end : c.bytes.size());
    }
  }
}

TEST(ReadFile, HasAtLeastSeesAFileGrow) {
  TempDir d;
  const std::string path = d.write("f.bin", counting_bytes(50));
  auto f = ReadFile::open(path, 16);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->skip(20));
  EXPECT_TRUE(*f->has_at_least(30));
  EXPECT_FALSE(*f->has_at_least(31));
  EXPECT_FALSE(*f->has_at_least(UINT64_MAX));
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write("abcdefghij", 10);
  }
  // The size was looked up since the buffer was last filled: a run of
  // damaged sizes costs no system call each.
  EXPECT_FALSE(*f->has_at_least(40));
  ASSERT_TRUE(f->read_u8());  // fills the buffer: the size is looked up again
  EXPECT_TRUE(*f->has_at_least(39));
  EXPECT_FALSE(*f->has_at_least(40));
  ASSERT_TRUE(f->seek_to(70));
  EXPECT_FALSE(*f->has_at_least(1));
  EXPECT_TRUE(*f->has_at_least(0));
}

}  // namespace
}  // namespace tk
