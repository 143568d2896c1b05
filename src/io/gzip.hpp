#pragma once
// gzip (RFC 1952) over zlib's raw deflate.  The encoder writes one member:
// the fixed header 1F 8B 08 00 00000000 00 FF (no name, no time, operating
// system unknown), the deflate stream at level 6, CRC-32 and length modulo
// 2^32.  Writing the header and trailer here keeps the bytes the same on
// every platform.  The decoder reads streams of one or more members.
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

// Decodes every member of `data` in turn (a gzip stream may hold several,
// back to back), handing the decoded bytes to `sink` piece by piece as they
// come; a failure of the sink stops decoding and is returned.  Bytes after a
// member that are not a whole member themselves (zero padding included) fail
// as any bad member does.  Decoder failures are IoErrors of kind Other with
// the texts "invalid gzip header", "corrupt deflate stream" and "corrupt
// gzip stream does not have a matching checksum".
Result<void, IoError> gzip_decompress_into(ByteView data, const std::function<Result<void, IoError>(ByteView)>& sink);

// The decoded bytes of all members, whole.
Result<Bytes, IoError> gzip_decompress(ByteView data);

}  // namespace tk
