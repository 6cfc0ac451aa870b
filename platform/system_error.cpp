/*
 * Two independent lookups turn a failed call's number into text for display. SystemReason takes an
 * errno value and matches it against fixed Russian phrases, leaving the rest to strerror.
 * Win32ErrorText takes a Windows error code, asks the system for its message and tidies the end.
 * Neither reads errno or GetLastError itself, so the caller passes the code it saved.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

namespace qor {

std::string SystemReason(int err) {
  switch (err) {
    case ENOENT: return "файл или папка не найдены";
    case EACCES:
    case EPERM: return "нет прав доступа";
    case EISDIR: return "это папка, а не файл";
    case ENOTDIR: return "часть пути не является папкой";
    case EROFS: return "файловая система только для чтения";
    case ENOSPC: return "нет места на диске";
    case EFBIG: return "файл больше допустимого размера";
#ifdef EDQUOT
    case EDQUOT: return "превышена дисковая квота";
#endif
    case EBUSY: return "устройство или файл заняты";
    case ENXIO:
    case ENODEV: return "устройство отсутствует";
    case ELOOP: return "слишком много символических ссылок (или ссылка там, где её быть не должно)";
    case ENAMETOOLONG: return "слишком длинное имя";
    case EIO: return "ошибка ввода-вывода";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    case EAGAIN: return "ресурс временно недоступен";
    case EINTR: return "прервано сигналом";
    default: return std::strerror(err);
  }
}

#ifdef _WIN32
std::string Win32ErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in `text`, hence the cast
  // and the LocalFree below; IGNORE_INSERTS leaves marks such as %1 unexpanded, as no arguments
  // are given.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text && length > 0 ? text::Narrow(text, length) : "ошибка Windows " + std::to_string(error);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}
#endif

}  // namespace qor
