// What detection says in words: a reading on one line for a list, and what the listening waits
// for (LineDetector::Awaited, defined with these).
#pragma once

#include <cstddef>
#include <string>

namespace qor::store {

// The start of a reading (UTF-8), `characters` at most, on one line: line ends as "⏎", other
// control characters as "·".
std::string OneLineReading(const std::string& reading, std::size_t characters);

}  // namespace qor::store
