#pragma once
// One gzip member (RFC 1952) over zlib's raw deflate: the fixed header
// 1F 8B 08 00 00000000 00 FF (no name, no time, operating system unknown),
// the deflate stream at level 6, CRC-32 and length modulo 2^32.  Writing the
// header and trailer here keeps the bytes the same on every platform.
#include <functional>

#include "errors.hpp"
#include "io/io_error.hpp"
#include "io/parsers.hpp"

namespace tk {

// Incremental encoder: feed pieces, then finish once for the whole member.
class GzipEncoder {
 public:
  GzipEncoder();
  ~GzipEncoder();
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;

  void write(ByteView data);
  Bytes finish();

 private:
  struct State;
  State* s_;
};

// The whole member for `data`.
Bytes gzip_compress(ByteView data);

// Decodes the first member of `data` (bytes after its trailer are not read),
// handing the decoded bytes to `sink` piece by piece as they come; a failure
// of the sink stops decoding and is returned.  Decoder failures are IoErrors
// of kind Other with the texts "invalid gzip header", "corrupt deflate
// stream" and "corrupt gzip stream does not have a matching checksum".
Result<void, IoError> gzip_decompress_into(ByteView data, const std::function<Result<void, IoError>(ByteView)>& sink);

// The decoded bytes of the first member, whole.
Result<Bytes, IoError> gzip_decompress(ByteView data);

}  // namespace tk
