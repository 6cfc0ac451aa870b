// What detection says in words: a reading on one line for a list, and what the listening waits
// for (LineDetector::Awaited, defined with these).
#pragma once

#include <cstddef>
#include <string>

#include "store/line_reading.h"

namespace qor::store {

// The start of a reading (UTF-8), `characters` at most, on one line: line ends as "⏎", other
// control characters as "·".
std::string OneLineReading(const std::string& reading, std::size_t characters);

// The titles of the pages that read a candidate's bytes alike (LineCandidate::pagesAlike), as one
// list for people: "MacCyrillic, MIK (болгарская DOS)"; "" when there are none.
std::string PagesAlikeTitles(const LineCandidate& candidate);

}  // namespace qor::store
