// --import: a .reg file, or standard input, into the settings key.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "cli/command_parts.h"
#include "platform/program_arguments.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "store/settings.h"
#include "store/settings_import.h"

namespace qor::cli {

bool ReadStandardInput(std::span<std::uint8_t> buffer, std::size_t& length, std::string& why) {
#ifdef _WIN32
  ::_setmode(::_fileno(stdin), _O_BINARY);  // CR LF as it stands
  length = std::fread(buffer.data(), 1, buffer.size(), stdin);
  if (std::ferror(stdin)) {
    why = "ошибка чтения";
    return false;
  }
  return true;
#else
  length = 0;
  while (length < buffer.size()) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data() + length, buffer.size() - length);
    if (n > 0) {
      length += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::poll(&input, 1, -1) < 0 && errno != EINTR) {
        why = "ошибка чтения: " + SystemReason(errno);
        return false;
      }
    } else if (errno != EINTR) {
      why = "ошибка чтения: " + SystemReason(errno);
      return false;
    }
  }
  return true;
#endif
}

int Import(const CfgCommand& command, RegistryBackend& backend, std::ostream& out, std::ostream& err) {
  const std::string name = command.file == u"-" ? std::string("стандартный ввод") : PathShown(command.path);
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(store::kMaxSettingsFileSize + 1);
  std::size_t length = 0;
  std::string why;
  const std::span<std::uint8_t> room(buffer.get(), store::kMaxSettingsFileSize + 1);
  if (command.file == u"-") {
    if (!ReadStandardInput(room, length, why)) {
      err << "QorSerialCfg: стандартный ввод: " << why << "; ничего не изменено\n";
      return 1;
    }
  } else if (!store::ReadSteadyFile(command.path, room, length, why)) {
    err << "QorSerialCfg: " << name << ": " << why << "; ничего не изменено\n";
    return 1;
  }
  if (length > store::kMaxSettingsFileSize) {
    err << "QorSerialCfg: " << name << ": файл больше " << store::kMaxSettingsFileSize / (1u << 20)
        << " МиБ - это не файл настроек; ничего не изменено\n";
    return 1;
  }
  const store::ImportReport report =
      store::ImportSettings(backend, std::string_view(reinterpret_cast<const char*>(buffer.get()), length),
                            store::kDefaultTableFile, {command.dryRun, command.force, command.exact});
  // What the file holds is shown, never obeyed: a value name may carry a terminal's escapes.
  const auto remarks = [&] {
    for (const std::string& line : report.findings) out << "замечание: " << text::Printable(line) << '\n';
  };
  if (report.outcome == store::ImportReport::kUnchanged) {
    // Nothing is written, but what the checks find in the settings as they stay is still said:
    // an import forced once must not make later runs look clean.
    out << "без изменений\n";
    remarks();
    return 0;
  }
  for (const std::string& line : report.changes) out << text::Printable(line) << '\n';
  remarks();
  switch (report.outcome) {
    case store::ImportReport::kWritten:
      out << "настройки записаны\n";
      return 0;
    case store::ImportReport::kDryRun:
      out << "--dry-run: ничего не записано\n";
      return 0;
    case store::ImportReport::kFailed:  // the store is at fault, not the file
      err << "QorSerialCfg: " << text::Printable(report.error) << '\n';
      return 1;
    default:
      err << "QorSerialCfg: " << name << ": " << text::Printable(report.error) << '\n';
      return 1;
  }
}

}  // namespace qor::cli
