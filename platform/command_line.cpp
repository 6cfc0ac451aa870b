#include "platform/command_line.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system_error.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qor {
namespace {

// A Windows program with windows has no console of its own: what it says on the command line
// goes to the console it was started from, if any, or to where its output was sent, in UTF-8.
void ReachConsole() {
#ifdef _WIN32
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
  ::SetConsoleOutputCP(CP_UTF8);
#endif
}

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// What --help and --version printed on `out`, checked as the commands check theirs: 0 when it all
// reached its place (for the standard output, past the C library's buffer too), else 1 with a line
// on `err`.
int Printed(const ProgramInfo& info, std::ostream& out, std::ostream& err) {
  errno = 0;
  out.flush();
  bool written = !out.fail();
  int error = written ? 0 : errno;
  if (&out == &std::cout) {
    if (std::fflush(stdout) != 0) {
      written = false;
      error = errno;
    }
    if (std::ferror(stdout)) written = false;
  }
  if (written) return 0;
  err << info.name << ": стандартный вывод: напечатанное записано не всё"
      << (error ? ": " + SystemReason(error) : std::string()) << '\n';
  return 1;
}

void Usage(const ProgramInfo& info, std::ostream& to) {
  to << "Использование: " << info.name << ' ' << info.usage << "\n"
     << info.about << "\n"
     << info.options
     << "  --help     показать эту справку и выйти\n"
     << "  --version  показать версию и выйти\n";
}

// After a mistake, one line that says where the whole help is, not the help itself.
void MoreHelp(const ProgramInfo& info, std::ostream& to) { to << info.name << " --help для справки\n"; }

}  // namespace

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string name = platform ? platform : "";
#ifdef _WIN32
  if (name.empty()) return true;  // a Windows session always has its desktop
#else
  if (name.empty()) return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
#endif
  if (name.rfind("xcb", 0) == 0) return IsSet("DISPLAY");
  if (name.rfind("wayland", 0) == 0) return IsSet("WAYLAND_DISPLAY");
  return true;
}

std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& info, std::ostream& out,
                                     std::ostream& err, const OptionParser& parse) {
#ifndef _WIN32
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit is a write error to report, not an end
#endif
  if (argc > 1 && parse) {
    ReachConsole();
    const ParsedOptions parsed = parse(argc, argv);
    switch (parsed.kind) {
      case ParsedOptions::kHelp:
        Usage(info, out);
        return Printed(info, out, err);
      case ParsedOptions::kVersion:
        out << info.name << ' ' << info.version << '\n';
        return Printed(info, out, err);
      case ParsedOptions::kError:
        err << info.name << ": " << parsed.error << '\n';
        MoreHelp(info, err);
        return 2;
      case ParsedOptions::kCommand:
        return std::nullopt;
      case ParsedOptions::kGo:
        break;
    }
  } else if (argc > 1) {  // the first argument decides
    ReachConsole();
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h") {
      Usage(info, out);
      return Printed(info, out, err);
    }
    if (arg == "--version") {
      out << info.name << ' ' << info.version << '\n';
      return Printed(info, out, err);
    }
    err << info.name << ": неизвестный параметр «" << text::Printable(arg) << "»\n";
    MoreHelp(info, err);
    return 2;
  }
  if (!HasDisplay()) {
    err << info.name << ": нет графического дисплея (не заданы DISPLAY и WAYLAND_DISPLAY), окно открыть негде\n";
    return 1;
  }
  return std::nullopt;
}

}  // namespace qor
