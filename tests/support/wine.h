// Whether a Windows test runs under Wine, for the few places where Wine behaves otherwise than
// Windows and a test must say so.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace qor::testing {

inline bool RunningOnWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace qor::testing
#endif
