// What both programs do with their command line before they make a window: --help and
// --version answer on standard output, anything else is a usage error, and without a display
// they say so in one line instead of letting the window system abort them.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

struct ProgramInfo {
  std::string_view name;     // "QorSerialCfg"
  std::string_view version;  // the project's version
  std::string_view about;    // what the program does, where its files are (Russian)
  std::string_view usage = "[--help | --version]";  // after the name in the usage line
  std::string_view options = {};  // lines that describe the program's own options, before --help's
};

// What a program with options of its own made of its arguments.
struct ParsedOptions {
  // kCommand: the program does what its options ask without a window (no display needed).
  enum Kind { kGo, kHelp, kVersion, kError, kCommand } kind = kGo;
  std::string error;  // for kError: what is wrong, naming the argument (Russian)
};
using OptionParser = std::function<ParsedOptions(int argc, const char* const* argv)>;

// Nothing when the program should go on to make its window, or to run the command its options
// named (kCommand: no display is asked for); otherwise it has printed what there was to print and
// gives the exit code: 0 (--help, --version), 2 (a usage error) or 1 (no display, or what --help
// or --version printed did not all reach its place). A file size limit fails a write from here on
// (SIGXFSZ is ignored) rather than ending the program.
// Without `parse` any argument but --help and --version is a usage error.
std::optional<int> HandleCommandLine(int argc, const char* const* argv, const ProgramInfo& info,
                                     std::ostream& out = std::cout, std::ostream& err = std::cerr,
                                     const OptionParser& parse = {});

// Whether the environment names a display for the window system Qt will use: QT_QPA_PLATFORM when
// set (xcb needs DISPLAY, wayland WAYLAND_DISPLAY, offscreen and the like need nothing), else
// DISPLAY or WAYLAND_DISPLAY.
bool HasDisplay();

}  // namespace qor
