#include <windows.h>

#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/system_error.h"

namespace qor {

Launcher SystemLauncher() {
  return [](const ShellStart& start, std::string& why) {
    const std::u16string parameters = JoinWindowsArguments(start.arguments);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // started when it returns; errors are ours to show
    info.lpVerb = reinterpret_cast<const wchar_t*>(start.verb.c_str());
    info.lpFile = reinterpret_cast<const wchar_t*>(start.program.c_str());
    info.lpParameters = parameters.empty() ? nullptr : reinterpret_cast<const wchar_t*>(parameters.c_str());
    info.nShow = SW_SHOWNORMAL;
    info.hwnd = reinterpret_cast<HWND>(start.owner);  // the prompt comes up over the window that asked
    if (::ShellExecuteExW(&info)) return StartOutcome::kStarted;
    const DWORD error = ::GetLastError();
    if (error == ERROR_CANCELLED) return StartOutcome::kDeclined;  // "Нет" in UAC's prompt
    why = Win32ErrorText(error);
    return StartOutcome::kFailed;
  };
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  ::CloseHandle(token);
  return elevated;
}

}  // namespace qor
