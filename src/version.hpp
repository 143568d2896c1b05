#pragma once
namespace tk {
// The library's own version, as `get_version()` reports it.
inline constexpr const char* kVersion = "0.11.43";
}  // namespace tk
