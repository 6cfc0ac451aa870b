// The system's reason for a failed call, in Russian, as the programs' windows show it.
#pragma once

#include <string>

namespace qor {

// "файл или папка не найдены" for ENOENT and so on; the C library's text for the rare others.
std::string SystemReason(int err);

#ifdef _WIN32
// The system's text for a Win32 error code (GetLastError()), in the system's language, without
// its line end and final full stop.
std::string Win32ErrorText(unsigned long error);
#endif

}  // namespace qor
