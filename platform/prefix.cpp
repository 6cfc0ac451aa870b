/*
 * Takes the first of QOR_PREFIX, XDG_DATA_HOME and HOME that is set and not empty, and falls back
 * to .qor in the current directory.
 */
#include "platform/prefix.h"

#include <cstdlib>

namespace qor {

std::filesystem::path MachinePrefix() {
  const auto env = [](const char* name) -> std::filesystem::path {
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
  };
  if (auto prefix = env("QOR_PREFIX"); !prefix.empty()) return prefix;
  if (auto data = env("XDG_DATA_HOME"); !data.empty()) return data / "qor";
  if (auto home = env("HOME"); !home.empty()) return home / ".local" / "share" / "qor";
  return std::filesystem::path(".qor");
}

}  // namespace qor
