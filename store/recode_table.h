// A recoding table: byte i is the character the overlay shows for incoming byte i.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qor::store {

using RecodeTable = std::array<std::uint8_t, 256>;

constexpr RecodeTable IdentityTable() {
  RecodeTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

// Reads the start of a file into `buffer`, as much as fits; `length` is what was read. Only a
// regular file is read (opened without waiting, so that a FIFO cannot hold the caller). On failure
// `why` says why, in Russian.
bool ReadFileHead(const std::filesystem::path& file, std::span<std::uint8_t> buffer, std::size_t& length,
                  std::string& why);

// ReadFileHead for a file another program may be writing: a file that another process holds open
// for writing is refused with kStillWritten (on Linux a read lease says so, or /proc where no lease
// may be taken; on Windows it is opened without sharing writes), before and after the read. The
// file must be the same one, of the same size and time, before and after the read, and one
// written a moment ago is looked at again once it has been left alone for a fifth of a second
// (a writer that opens it anew for each piece); otherwise `why` is "файл изменился, пока его
// читали". A writer that closes the file for longer between its pieces cannot be told.
extern const char kStillWritten[];
bool ReadSteadyFile(const std::filesystem::path& file, std::span<std::uint8_t> buffer, std::size_t& length,
                    std::string& why);

// Reads the first 256 bytes of a table file into the start of `table`; a shorter file leaves the
// rest of `table` as it was. On failure `table` is unchanged and `why` says why.
bool ReadTableFile(const std::filesystem::path& file, RecodeTable& table, std::string& why);

}  // namespace qor::store
