#pragma once
// The payload bytes of a TofPacket.  Readers make one packet per record, so
// the payload is stored to be cheap to fill: up to kInline bytes live inside
// the packet itself (no allocation at all), larger payloads get one heap
// block that is not zero-filled before the bytes are copied in.
//
// It reads like the byte vector it replaces: data(), size(), empty(),
// begin()/end(), indexing, front()/back(), ==, assign, resize, push_back,
// insert, clear, reserve; a ByteView is made from it like from a
// vector, it converts to a `Bytes` copy, and is made from `Bytes`, a
// ByteView or a brace list of bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "io/parsers.hpp"

namespace tk {

class PacketBytes {
 public:
  using value_type = uint8_t;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = uint8_t&;
  using const_reference = const uint8_t&;
  using pointer = uint8_t*;
  using const_pointer = const uint8_t*;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;

  // Inline bytes: the whole object is 128 bytes, room for the payloads of
  // housekeeping and other small packets.  A whole number of 16-byte
  // pieces, the unit in which inline bytes are moved.
  static constexpr size_t kInline = 128 - sizeof(uint8_t*) - 2 * sizeof(uint32_t);
  static_assert(kInline % 16 == 0);

  // User-provided, so that `PacketBytes{}` does not zero the inline area.
  PacketBytes() noexcept {}  // NOLINT(modernize-use-equals-default)
  PacketBytes(const uint8_t* first, const uint8_t* last) { assign(first, last); }
  PacketBytes(size_t n, uint8_t value) { assign(n, value); }
  PacketBytes(std::initializer_list<uint8_t> il) { assign(il.begin(), il.end()); }
  PacketBytes(ByteView v) { assign(v.data(), v.data() + v.size()); }  // NOLINT: a byte vector's stand-in
  PacketBytes(const Bytes& v) : PacketBytes(ByteView(v)) {}           // NOLINT
  PacketBytes(const PacketBytes& o) : PacketBytes(o.view()) {}
  PacketBytes(PacketBytes&& o) noexcept { take(o); }
  ~PacketBytes() { release(); }

  PacketBytes& operator=(const PacketBytes& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  PacketBytes& operator=(PacketBytes&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  PacketBytes& operator=(const Bytes& v) {
    assign(v.data(), v.data() + v.size());
    return *this;
  }
  PacketBytes& operator=(std::initializer_list<uint8_t> il) {
    assign(il.begin(), il.end());
    return *this;
  }

  // A copy as a plain byte vector.
  operator Bytes() const { return Bytes(begin(), end()); }  // NOLINT
  ByteView view() const noexcept { return {data_, size_}; }

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t capacity() const noexcept { return cap_; }
  // A packet's size field has 32 bits.
  static constexpr size_t max_size() noexcept { return UINT32_MAX; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cbegin() const noexcept { return data_; }
  const_iterator cend() const noexcept { return data_ + size_; }
  uint8_t& operator[](size_t i) noexcept { return data_[i]; }
  const uint8_t& operator[](size_t i) const noexcept { return data_[i]; }
  uint8_t& at(size_t i) {
    if (i >= size_) throw std::out_of_range("PacketBytes::at");
    return data_[i];
  }
  const uint8_t& at(size_t i) const {
    if (i >= size_) throw std::out_of_range("PacketBytes::at");
    return data_[i];
  }
  uint8_t& front() noexcept { return data_[0]; }
  const uint8_t& front() const noexcept { return data_[0]; }
  uint8_t& back() noexcept { return data_[size_ - 1]; }
  const uint8_t& back() const noexcept { return data_[size_ - 1]; }

  void clear() noexcept { size_ = 0; }
  void reserve(size_t n) {
    if (n > cap_) grow_to(n);
  }
  void shrink_to_fit() {
    if (size_ == cap_ || data_ == inline_) return;
    PacketBytes tmp(view());
    *this = std::move(tmp);
  }
  // As for a vector: new bytes are `value` (zero by default).
  void resize(size_t n, uint8_t value = 0) {
    const size_t old = size_;
    resize_for_overwrite(n);
    if (n > old) std::memset(data_ + old, value, n - old);
  }
  // New bytes are left unset: for a caller that writes all of them next.
  void resize_for_overwrite(size_t n) {
    reserve(n);
    size_ = static_cast<uint32_t>(n);
  }
  void assign(const uint8_t* first, const uint8_t* last) {
    const size_t n = static_cast<size_t>(last - first);
    if (n > cap_) {
      release();
      grow_to(n);
    }
    if (n) std::memmove(data_, first, n);
    size_ = static_cast<uint32_t>(n);
  }
  template <std::input_iterator It>
    requires(!std::is_pointer_v<It>)
  void assign(It first, It last) {
    clear();
    if constexpr (std::contiguous_iterator<It>) {
      const auto n = std::distance(first, last);
      if (n > 0) {
        const uint8_t* p = std::to_address(first);
        assign(p, p + n);
      }
    } else {
      for (; first != last; ++first) push_back(static_cast<uint8_t>(*first));
    }
  }
  void assign(size_t n, uint8_t value) {
    clear();
    resize(n, value);
  }
  void push_back(uint8_t b) {
    if (size_ == cap_) grow_to(next_capacity(size_ + 1));
    data_[size_++] = b;
  }
  // Inserts [first, last) before `pos` (the range may be a part of this).
  template <std::input_iterator It>
  iterator insert(const_iterator pos, It first, It last) {
    const size_t at = static_cast<size_t>(pos - data_);
    const Bytes added(first, last);
    const size_t old = size_;
    resize_for_overwrite(old + added.size());
    std::memmove(data_ + at + added.size(), data_ + at, old - at);
    if (!added.empty()) std::memcpy(data_ + at, added.data(), added.size());
    return data_ + at;
  }

  friend bool operator==(const PacketBytes& a, const PacketBytes& b) noexcept { return equal(a.view(), b.view()); }
  friend bool operator==(const PacketBytes& a, const Bytes& b) noexcept { return equal(a.view(), ByteView(b)); }

 private:
  static bool equal(ByteView a, ByteView b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
  size_t next_capacity(size_t need) const { return std::max(need, std::min<size_t>(size_t{cap_} * 2, max_size())); }
  // Moves the bytes into a heap block of at least n bytes.
  void grow_to(size_t n) {
    if (n > max_size()) throw std::length_error("PacketBytes: more than 4 GiB");
    auto block = std::make_unique_for_overwrite<uint8_t[]>(n);
    const uint32_t kept = size_;
    if (kept) std::memcpy(block.get(), data_, kept);
    release();
    data_ = block.release();
    cap_ = static_cast<uint32_t>(n);
    size_ = kept;
  }
  // Frees a heap block; the bytes are gone, the object is empty and inline.
  void release() noexcept {
    if (data_ != inline_) delete[] data_;
    data_ = inline_;
    cap_ = kInline;
    size_ = 0;
  }
  // Copies the inline bytes in 16-byte pieces up to n: a few vector moves,
  // where a memcpy of n bytes is a call and one of the whole area a slow
  // string move.  Written out, as a loop would be made a memcpy call again.
  static void copy_inline(uint8_t* to, const uint8_t* from, size_t n) noexcept {
    static_assert(kInline == 7 * 16);
    auto piece = [&](size_t at) { std::memcpy(to + at, from + at, 16); };
    switch ((n + 15) / 16) {
      case 7: piece(96); [[fallthrough]];
      case 6: piece(80); [[fallthrough]];
      case 5: piece(64); [[fallthrough]];
      case 4: piece(48); [[fallthrough]];
      case 3: piece(32); [[fallthrough]];
      case 2: piece(16); [[fallthrough]];
      case 1: piece(0); [[fallthrough]];
      default: break;
    }
  }
  // Takes o's bytes (this is empty and inline); o is left empty.
  void take(PacketBytes& o) noexcept {
    if (o.data_ == o.inline_) {
      copy_inline(inline_, o.inline_, o.size_);
      size_ = o.size_;
    } else {
      data_ = std::exchange(o.data_, o.inline_);
      cap_ = std::exchange(o.cap_, kInline);
      size_ = o.size_;
    }
    o.size_ = 0;
  }

  uint8_t* data_ = inline_;
  uint32_t size_ = 0;
  uint32_t cap_ = kInline;
  uint8_t inline_[kInline];
};

static_assert(sizeof(PacketBytes) == 128);

}  // namespace tk
