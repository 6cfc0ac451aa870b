#include "store/settings_export.h"

#include "platform/reg_hive.h"
#include "platform/text.h"
#include "store/settings.h"

namespace qor::store {

std::optional<std::string> ExportSettingsKey(RegistryBackend& backend, std::string& why) {
  const std::optional<ValueList> values = ReadStoredSettings(backend, why);
  if (!values) return std::nullopt;
  RegHive hive;
  RegKey* key = hive.Create(*ResolveKeyPath({}, kSettingsKey));
  for (auto& [name, value] : InSettingsOrder(*values)) key->values().Set(name, std::move(value));
  // The hive's text names every key on the way down; the export keeps the header and the
  // settings key alone, as regedit exports one key.
  const std::string whole = SerializeRegHive(hive);
  const std::string_view header = "Windows Registry Editor Version 5.00\n";
  const std::string own = "\n[HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + "]\n";
  const std::size_t at = whole.find(own);
  const std::string_view body = at == std::string::npos ? std::string_view(own) : std::string_view(whole).substr(at);
  // regedit's form, made in one pass: UTF-16LE behind its byte-order mark, CRLF line ends.
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + 2 * (header.size() + body.size() + 1) + 2 * (body.size() / 16));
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
  put(header);
  put(body);
  put("\n");
  return bytes;
}

}  // namespace qor::store
