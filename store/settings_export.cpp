#include "store/settings_export.h"

#include <algorithm>
#include <cstdio>

#include "platform/reg_hive.h"
#include "platform/text.h"
#include "store/settings.h"

namespace qor::store {

std::optional<std::string> ExportSettingsKey(RegistryBackend& backend, std::string& why) {
  const std::optional<ValueList> values = ReadStoredSettings(backend, why);
  if (!values) return std::nullopt;
  std::string bytes = ExportSettingsValues(*values);
  if (bytes.size() > kMaxSettingsFileSize) {
    why = TooLargeToExport(bytes.size()) + "; экспорт не записан";
    return std::nullopt;
  }
  return bytes;
}

std::string TooLargeToExport(std::size_t size, bool atLeast) {
  // In bytes: just past the limit, mebibytes rounded to one place would say 16.0 of 16.
  return "ключ настроек в файле .reg занял бы " + std::string(atLeast ? "не меньше " : "") + std::to_string(size) + " байт, а импорт берёт не больше " +
         std::to_string(kMaxSettingsFileSize) + " байт (" + std::to_string(kMaxSettingsFileSize >> 20) + " МиБ)";
}

namespace {

// The export of `values` in regedit's form, made in one pass: UTF-16LE behind its byte-order mark,
// CRLF line ends. It is kept whole in `whole`, or only counted.
std::size_t MakeExport(const ValueList& values, std::string* whole) {
  std::string bytes("\xFF\xFE", 2);
  std::size_t counted = 0;
  const auto put = [&bytes](std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
      const unsigned char c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {  // most of it: ASCII, one unit each
        if (c == '\n') bytes.append("\r\0", 2);
        bytes.push_back(static_cast<char>(c));
        bytes.push_back('\0');
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
      const std::vector<std::uint8_t> wide = text::Utf8ToUtf16Le(utf8.substr(i, end - i));
      bytes.append(reinterpret_cast<const char*>(wide.data()), wide.size());
      i = end;
    }
  };
  // The header and the settings key alone, as regedit exports one key.
  put("Windows Registry Editor Version 5.00\n");
  put("\n[HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + "]\n");
  std::string line;
  for (const auto* entry : SettingsOrder(values)) {
    line.clear();
    AppendRegValue(line, entry->first, entry->second);
    put(line);
    if (!whole && bytes.size() >= (1u << 20)) {
      counted += bytes.size();
      bytes.clear();
    }
  }
  put("\n");
  counted += bytes.size();
  if (whole) *whole = std::move(bytes);
  return counted;
}

}  // namespace

std::string ExportSettingsValues(const ValueList& values) {
  std::string bytes;
  MakeExport(values, &bytes);
  return bytes;
}

std::size_t ExportSize(const ValueList& values) { return MakeExport(values, nullptr); }

std::size_t ExportedValueSize(const std::string& name, const RegValue& value) {
  std::string line;
  AppendRegValue(line, name, value);
  // As MakeExport puts it: UTF-16LE (a malformed byte as one unit, as the conversion makes it), CR
  // before each LF.
  return text::Utf8ToUtf16Le(line).size() + 2 * static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n'));
}

}  // namespace qor::store
