// libFuzzer target for the settings file. The .reg parser: whatever parses must write out as a
// file that parses to the same hive, and that second file must write out unchanged. Then the
// configurator's start-up load and save on the same file: a file that does not parse stays byte
// for byte as it was; in one that parses, every value outside the settings key survives the load
// and the save, and a second save changes nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/file_registry.h"
#include "platform/reg_hive.h"
#include "store/settings.h"

namespace {

using qor::RegKey;

void Compare(const RegKey& a, const RegKey& b) {
  if (a.values().entries() != b.values().entries() || a.children().size() != b.children().size()) std::abort();
  for (std::size_t i = 0; i < a.children().size(); ++i) {
    if (a.children()[i]->name() != b.children()[i]->name()) std::abort();
    Compare(*a.children()[i], *b.children()[i]);
  }
}

// Every key and value of `before` is in `after` unchanged, but the values of `settings` (the
// settings key of `before`, if it has one); `after` may hold keys that `before` lacks (the save
// creates the settings key).
void Survives(const RegKey& before, const RegKey& after, const RegKey* settings) {
  if (&before != settings && before.values().entries() != after.values().entries()) std::abort();
  for (const auto& child : before.children()) {
    const RegKey* other = after.FindChild(child->name());
    if (!other) std::abort();
    Survives(*child, *other, settings);
  }
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One prefix per process, on a memory file system when there is one: the store fsyncs.
const std::filesystem::path& Prefix() {
  static const std::filesystem::path prefix = [] {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "qor-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    std::filesystem::create_directories(std::filesystem::path(pattern) / "dev");
    return std::filesystem::path(pattern);
  }();
  return prefix;
}

void LoadAndSave(std::string_view bytes, const qor::RegHive* parsed) {
  const std::filesystem::path file = Prefix() / "hklm.reg";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  qor::FileRegistryOptions options;
  options.prefix = Prefix();
  options.dev_root = Prefix() / "dev";
  options.sys_root = Prefix() / "sys";
  qor::FileRegistryBackend backend(options);
  qor::store::SettingsModel model;
  try {
    qor::store::StartupLoad(backend, Prefix() / "no-default-table", model);
  } catch (const qor::ERegistryException&) {
    if (parsed) std::abort();  // only a store that cannot be written raises
  }
  const qor::store::SaveResult first = qor::store::SaveSettings(backend, model);
  if (!parsed) {
    if (first.ok || ReadAll(file) != bytes) std::abort();
    return;
  }
  if (!first.ok) std::abort();
  const std::string saved = ReadAll(file);
  qor::RegHive after;
  qor::RegParseError error;
  if (!qor::ParseRegFile(saved, after, error)) std::abort();
  Survives(parsed->root(), after.root(), parsed->Find(*qor::ResolveKeyPath({}, qor::store::kSettingsKey)));
  if (!qor::store::SaveSettings(backend, model).ok || ReadAll(file) != saved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qor::RegHive hive;
  qor::RegParseError error;
  if (!qor::ParseRegFile(bytes, hive, error)) {
    if (error.line < 1 || error.message.empty()) std::abort();
    LoadAndSave(bytes, nullptr);
    return 0;
  }
  const std::string text = qor::SerializeRegHive(hive);
  qor::RegHive again;
  if (!qor::ParseRegFile(text, again, error)) std::abort();
  Compare(hive.root(), again.root());
  if (qor::SerializeRegHive(again) != text) std::abort();
  LoadAndSave(bytes, &hive);
  return 0;
}
