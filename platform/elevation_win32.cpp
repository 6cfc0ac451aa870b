/*
 * Makes one shell call from a ShellStart and sorts its result into three outcomes, writing `why`
 * only on failure.
 */
#include <windows.h>

#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/system_error.h"

namespace qor {

Launcher SystemLauncher() {
  return [](const ShellStart& start, std::string& why) {
    // Kept in a local because `info` only points into it during the call.
    const std::u16string parameters = JoinWindowsArguments(start.arguments);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // started when it returns; errors are ours to show
    // wchar_t is 16 bits on Windows, so UTF-16 text needs only a cast.
    info.lpVerb = reinterpret_cast<const wchar_t*>(start.verb.c_str());
    info.lpFile = reinterpret_cast<const wchar_t*>(start.program.c_str());
    info.lpParameters = parameters.empty() ? nullptr : reinterpret_cast<const wchar_t*>(parameters.c_str());
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info)) return StartOutcome::kStarted;
    // Read at once, before another call can overwrite it.
    const DWORD error = ::GetLastError();
    if (error == ERROR_CANCELLED) return StartOutcome::kDeclined;  // "Нет" in UAC's prompt
    why = Win32ErrorText(error);
    return StartOutcome::kFailed;
  };
}

}  // namespace qor
