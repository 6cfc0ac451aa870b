// Detection in words: what the listening waits for, and a reading on one line.
#include "store/line_words.h"

#include "store/line_detector.h"

namespace qor::store {

// The checks run in order and the first that holds gives the text, so the last line stands for
// every other state; ranked.front() is read only once the list is known not to be empty.
std::string LineDetector::Awaited() const {
  if (detection_.bursts == 0) return "ждём чек";
  if (in_burst_) return "слушаем чек";
  if (!detection_.ranked.empty() && ClearlyAhead(detection_.ranked) && detection_.ranked.front().pageTold &&
      !detection_.ranked.front().pageClear) {
    return "ждём ещё чек: по нему уточним кодовую страницу";
  }
  return "ждём следующий чек, чтобы услышать его на " + std::to_string(current_.baud) + " бод";
}

std::string PagesAlikeTitles(const LineCandidate& candidate) {
  std::string titles;
  for (const CodePage* page : candidate.pagesAlike) titles += (titles.empty() ? "" : ", ") + std::string(page->title);
  return titles;
}

std::string OneLineReading(const std::string& reading, std::size_t characters) {
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < reading.size() && count < characters; ++count) {
    const unsigned char c = static_cast<unsigned char>(reading[i]);
    // A lone "\r" vanishes too. Taking the count back undoes the loop's own step, even at 0, where
    // the unsigned count wraps and returns: "a\r\nb" is three characters.
    if (c == '\r') {  // "\r\n" is one line end
      ++i;
      --count;
      continue;
    }
    if (c == '\n' || c < 0x20 || c == 0x7F) {
      out += c == '\n' ? "⏎" : "·";
      ++i;
      continue;
    }
    // Continuation bytes (10xxxxxx) go with their lead byte, so the limit never cuts a character.
    std::size_t end = i + 1;
    while (end < reading.size() && (static_cast<unsigned char>(reading[end]) & 0xC0) == 0x80) ++end;
    out.append(reading, i, end - i);
    i = end;
  }
  return out;
}

}  // namespace qor::store
