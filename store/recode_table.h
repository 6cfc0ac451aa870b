// A recoding table: byte i is the character the overlay shows for incoming byte i.
#pragma once

#include <array>
#include <cstdint>

namespace qor::store {

using RecodeTable = std::array<std::uint8_t, 256>;

constexpr RecodeTable IdentityTable() {
  RecodeTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

}  // namespace qor::store
