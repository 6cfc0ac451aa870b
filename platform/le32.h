// 32-bit little-endian integers in byte buffers, whatever the host's byte order: the layout of
// REG_DWORD data, port records and the channel configuration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor {

inline std::array<std::uint8_t, 4> Le32Bytes(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

inline void StoreLe32(std::uint8_t* out, std::int32_t value) {
  const auto bytes = Le32Bytes(value);
  for (std::size_t i = 0; i < 4; ++i) out[i] = bytes[i];
}

// Reads `size` (at most 4) bytes as the low-order bytes of a number whose other bytes are 0.
inline std::int32_t LoadLe32(const std::uint8_t* in, std::size_t size = 4) {
  std::uint32_t u = 0;
  for (std::size_t i = 0; i < size && i < 4; ++i) u |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

}  // namespace qor
