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
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const std::string own = "\n[HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + "]\n";
  const std::size_t at = whole.find(own);
  const std::string text = header + (at == std::string::npos ? own : whole.substr(at)) + "\n";
  // regedit's form: CRLF, then UTF-16LE behind its byte-order mark.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  const std::vector<std::uint8_t> utf16 = text::Utf8ToUtf16Le(crlf);
  std::string bytes("\xFF\xFE", 2);
  bytes.append(reinterpret_cast<const char*>(utf16.data()), utf16.size());
  return bytes;
}

}  // namespace qor::store
