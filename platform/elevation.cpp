#include "platform/elevation.h"

namespace qor {

std::u16string JoinWindowsArguments(const std::vector<std::u16string>& arguments) {
  std::u16string line;
  for (const std::u16string& argument : arguments) {
    if (!line.empty()) line += u' ';
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are plain but before a quote, where each stands doubled and the quote escaped;
    // those before the closing quote are doubled too.
    line += u'"';
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      if (c == u'"') {
        line.append(backslashes * 2 + 1, u'\\');
      } else {
        line.append(backslashes, u'\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
  }
  return line;
}

#ifndef _WIN32
Launcher SystemLauncher() { return {}; }
bool ProcessIsElevated() { return false; }
#endif

}  // namespace qor
