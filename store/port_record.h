// The per-port settings record: 28 bytes, seven little-endian signed 32-bit integers, stored as a
// REG_BINARY value named after the port. The byte order is fixed whatever the host's.
#pragma once

#include <array>
#include <cstdint>

namespace qor::store {

struct PortRecord {
  std::int32_t camera = -1;        // counted from 0; negative: not connected (-1 is written)
  std::int32_t table = 1;          // counted from 1
  std::int32_t baud = 9600;
  std::int32_t dataBits = 8;
  std::int32_t parity = 0;         // 0 none, 1 odd, 2 even
  std::int32_t stopBits = 0;       // 0 one, 1 one and a half, 2 two
  std::int32_t overlayCorner = 0;  // 0 none, 1 left top, 2 left bottom, 3 right top, 4 right bottom

  static constexpr int kSize = 28;
  using Bytes = std::array<std::uint8_t, kSize>;

  Bytes Encode() const;
  static PortRecord Decode(const Bytes& bytes);
  bool operator==(const PortRecord&) const = default;
};

// What a port reads as before its stored record is read over it: not connected, and stop bits
// one and a half (1), not one.
constexpr PortRecord kLoadDefaults{-1, 1, 9600, 8, 0, 1, 0};

}  // namespace qor::store
