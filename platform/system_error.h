// The system's reason for a failed call, in Russian, as the programs' windows show it.
#pragma once

#include <string>

namespace qor {

// "файл или папка не найдены" for ENOENT and so on; the C library's text for the rare others.
std::string SystemReason(int err);

}  // namespace qor
