#include "platform/command_line.h"

#include <cstdlib>
#include <string>

namespace qor {
namespace {

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

void Usage(const ProgramInfo& info, std::ostream& to) {
  to << "Использование: " << info.name << " [--help | --version]\n"
     << info.about << "\n"
     << "  --help     показать эту справку и выйти\n"
     << "  --version  показать версию и выйти\n";
}

}  // namespace

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string name = platform ? platform : "";
  if (name.empty()) return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
  if (name.rfind("xcb", 0) == 0) return IsSet("DISPLAY");
  if (name.rfind("wayland", 0) == 0) return IsSet("WAYLAND_DISPLAY");
  return true;
}

bool HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& info, std::ostream& out,
                       std::ostream& err, int& exit_code) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(info, out);
      exit_code = 0;
      return false;
    }
    if (arg == "--version") {
      out << info.name << ' ' << info.version << '\n';
      exit_code = 0;
      return false;
    }
    err << info.name << ": неизвестный параметр «" << arg << "»\n";
    Usage(info, err);
    exit_code = 2;
    return false;
  }
  if (!HasDisplay()) {
    err << info.name << ": нет графического дисплея (не заданы DISPLAY и WAYLAND_DISPLAY), окно открыть негде\n";
    exit_code = 1;
    return false;
  }
  return true;
}

}  // namespace qor
