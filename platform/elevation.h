// Starting this program again with administrator rights. On Windows that is UAC's prompt:
// ShellExecuteExW with the verb "runas" on the program's own file and the arguments it was started
// with; a declined prompt starts nothing and is no failure. Linux has no such prompt (the store's
// owner is the cure there), so the system gives no launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

// What the shell is asked to start.
struct ShellStart {
  std::u16string program;                 // a program file, as the system names it
  std::u16string verb;                    // "runas": with administrator rights
  std::vector<std::u16string> arguments;  // each as the program should get it back
  std::uintptr_t owner = 0;               // the window the prompt belongs to (an HWND), 0: none
};

enum class StartOutcome { kStarted, kDeclined, kFailed };

// Starts what it is given; on kFailed `why` says why (in the system's language).
using Launcher = std::function<StartOutcome(const ShellStart& start, std::string& why)>;

// The system's launcher: ShellExecuteExW on Windows; none (empty) on Linux.
Launcher SystemLauncher();

// Whether this process already has administrator rights (an elevated token on Windows): then a
// relaunch with them would change nothing. False on Linux, which has no such prompt.
bool ProcessIsElevated();

// The arguments as one Windows command line (ShellExecuteExW's parameters), each quoted only where
// it must be, so that CommandLineToArgvW and the C runtime give every one back as it is.
std::u16string JoinWindowsArguments(const std::vector<std::u16string>& arguments);

}  // namespace qor
