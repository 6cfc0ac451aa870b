#include "store/settings_import.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "platform/le32.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "store/code_pages.h"
#include "store/port_tree.h"
#include "store/settings.h"
#include "store/settings_check.h"

namespace qor::store {
namespace {

bool SamePath(const KeyPath& a, const KeyPath& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const std::string& x, const std::string& y) {
           return text::FoldCase(x) == text::FoldCase(y);
         });
}

// The settings key as a file may name it: as the recorder's 32-bit programs see it, or as a
// 64-bit regedit exports that same key.
bool IsSettingsKeyPath(KeyPath path) {
  const KeyPath own = *ResolveKeyPath({}, kSettingsKey);
  if (path.size() == own.size() + 1 && text::FoldCase(path[1]) == "WOW6432NODE") path.erase(path.begin() + 1);
  return SamePath(path, own);
}

std::string KeyText(const KeyPath& path) {
  std::string text = "HKEY_LOCAL_MACHINE";
  for (const std::string& name : path) text += "\\" + name;
  return text;
}

using Kind = SettingsValueRole::Kind;

// A value's role, where a port of the machine's list named otherwise than COMn is a port too.
// `ports`: the machine's port names, folded (text::FoldCase), so that each name is looked up once.
SettingsValueRole Classify(std::string_view name, const std::unordered_set<std::string>& ports) {
  SettingsValueRole role = RoleOf(name);
  if (role.kind == Kind::kOther && ports.contains(text::FoldCase(name))) role.kind = Kind::kPort;
  return role;
}

// Why a value of that kind cannot be what the file gives; nothing when it can.
std::optional<std::string> WrongShape(Kind kind, const RegValue& value) {
  switch (kind) {
    case Kind::kCount:
      if (value.type != kRegDword || value.data.size() != 4) return "TablesCount должно быть числом (dword:)";
      break;
    case Kind::kTable:
      if (value.type != kRegBinary || value.data.size() != 256) {
        return "таблица должна быть значением hex: ровно из 256 байт";
      }
      break;
    case Kind::kPort:
      if (value.type != kRegBinary || value.data.size() != PortRecord::kSize) {
        return "запись порта должна быть значением hex: ровно из 28 байт";
      }
      break;
    case Kind::kOther:
      break;
  }
  return std::nullopt;
}

std::string TableText(const RegValue* value) {
  if (!value) return "нет";
  if (value->type != kRegBinary || value->data.size() != 256) return "не таблица";
  RecodeTable table{};
  std::copy(value->data.begin(), value->data.end(), table.begin());
  const CodePage* page = PresetOf(table);
  return page ? std::string(page->title) : "своя";
}

std::string PortText(const RegValue* value) {
  if (!value) return "нет записи";
  if (value->data.size() < PortRecord::kSize || value->type == kRegSz || value->type == kRegExpandSz ||
      value->type == kRegDword) {
    return "запись не читается";
  }
  PortRecord::Bytes bytes{};
  std::copy_n(value->data.begin(), PortRecord::kSize, bytes.begin());
  return PortRecordText(PortRecord::Decode(bytes));
}

std::string CountText(const RegValue* value) {
  if (!value) return "нет";
  if (value->type != kRegDword || value->data.size() != 4) return "не число";
  return std::to_string(LoadLe32(value->data.data()));
}

std::string ChangeLine(std::string_view name, const SettingsValueRole& named, const RegValue* before, const RegValue* after) {
  std::string was, now, line;
  switch (named.kind) {
    case Kind::kCount:
      was = CountText(before), now = CountText(after), line = "число таблиц (TablesCount): ";
      break;
    case Kind::kTable:
      was = TableText(before), now = TableText(after), line = "таблица " + std::to_string(named.number) + ": ";
      break;
    case Kind::kPort:
      was = PortText(before), now = PortText(after), line = std::string(name) + ": ";
      break;
    case Kind::kOther:
      return "значение «" + std::string(name) + "»: " + (!before ? "добавлено" : !after ? "удалено" : "изменено");
  }
  line += was + " → " + now;
  if (was == now) line += " (другие байты)";
  return line;
}

// The store as it would be with the settings key holding `values`: the checks load from it as the
// window would. Other keys are read where they are; nothing is written anywhere.
class WithSettings : public RegistryBackend {
 public:
  WithSettings(RegistryBackend& inner, const ValueList& values) : inner_(inner), values_(values) {}

  std::unique_ptr<RegistryKey> OpenKey(const KeyPath& path, bool, std::string& why) override {
    if (IsSettingsKeyPath(path)) return std::make_unique<Key>(values_);
    return inner_.OpenKeyToRead(path, why);
  }

 private:
  class Key : public RegistryKey {
   public:
    explicit Key(const ValueList& values) : values_(values) {}
    std::optional<RegValue> QueryValue(std::string_view name) const override {
      const RegValue* value = values_.Find(name);
      return value ? std::optional<RegValue>(*value) : std::nullopt;
    }
    std::vector<std::string> ValueNames() const override {
      std::vector<std::string> names;
      for (const auto& entry : values_.entries()) names.push_back(entry.first);
      return names;
    }
    // All at once only for the load's own copy (what a later save compares with), which the
    // checks never look at: the settings as they would be are not held twice for it.
    ValueList Values() const override { return {}; }
    bool SetValue(std::string_view, RegValue, std::string& why) override {
      why = "проверка ничего не записывает";
      return false;
    }
    bool DeleteValue(std::string_view, std::string& why) override {
      why = "проверка ничего не записывает";
      return false;
    }
    bool Close(std::string&) override { return true; }

   private:
    const ValueList& values_;
  };

  RegistryBackend& inner_;
  const ValueList& values_;
};

// The settings key as stored; an empty one when there is no such key yet (the import makes it).
std::optional<ValueList> CurrentSettings(RegistryBackend& backend, std::string& why, bool* stored = nullptr) {
  bool missing = false;
  auto values = ReadStoredSettings(backend, why, &missing);
  if (stored) *stored = values.has_value();
  if (values) return values;
  if (const auto damage = backend.Damage()) {
    why = *damage;
    return std::nullopt;
  }
  if (missing) return ValueList();
  return std::nullopt;
}

bool SameValues(const ValueList& a, const ValueList& b) { return a.entries() == b.entries(); }

constexpr std::string_view kNothingWritten = "ничего не записано";

// Why nothing can be written to the settings key, from the store's reason.
std::string CannotWrite(const std::string& why) {
  return "в ключ настроек HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + " записать нельзя: " + why + "; " +
         std::string(kNothingWritten);
}

// How many UTF-16 units `utf8` takes, as Windows counts a name's length.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) units += text::NextCodePoint(utf8, pos) > 0xFFFF ? 2 : 1;
  return units;
}

// The first 40 characters of a name too long to show whole.
std::string Beginning(std::string_view utf8) {
  std::size_t pos = 0;
  for (int shown = 0; shown < 40 && pos < utf8.size(); ++shown) text::NextCodePoint(utf8, pos);
  return std::string(utf8.substr(0, pos));
}

// The first reading of the file, before the store is looked at: its syntax, its keys and the
// shapes of the values the program reads, and how many deletions it makes.
class FileCheck : public RegEditSink {
 public:
  explicit FileCheck(const std::unordered_set<std::string>& ports) : ports_(ports) {}
  bool Key(KeyPath path, int line) override {
    if (IsSettingsKeyPath(path)) return true;
    error = "строка " + std::to_string(line) + ": ключ " + KeyText(path) +
            " - не ключ настроек; файл может менять только HKEY_LOCAL_MACHINE" + std::string(kSettingsKey);
    return false;
  }
  bool Edit(RegValueEdit edit) override {
    if (Utf16Length(edit.name) > kMaxValueNameLength) {
      error = "строка " + std::to_string(edit.line) + ": «" + Beginning(edit.name) + "…»: имя значения длиннее " +
              std::to_string(kMaxValueNameLength) + " знаков, а длиннее Windows не принимает";
      return false;
    }
    if (!edit.value) {
      ++deletions;
      return true;
    }
    ++sets;
    if (const auto wrong = WrongShape(Classify(edit.name, ports_).kind, *edit.value)) {
      error = "строка " + std::to_string(edit.line) + ": «" + edit.name + "»: " + *wrong;
      return false;
    }
    return true;
  }

  std::string error;
  std::size_t deletions = 0, sets = 0;

 private:
  const std::unordered_set<std::string>& ports_;
};

// The second reading: the file's edits made on the settings as stored (the last word per name
// wins), weighed as they are made. Once the settings key is sure to export to more than the
// limit, even if every deletion still to come took the largest value there is, it stops.
class FileApply : public RegEditSink {
 public:
  FileApply(ValueList& result, std::size_t deletions) : result_(result), deletions_(deletions) {
    size = ExportSize(result);
    for (const auto& [name, value] : result.entries()) largest_ = std::max(largest_, ExportedValueSize(name, value));
  }
  bool Key(KeyPath, int) override { return true; }
  bool Edit(RegValueEdit edit) override {
    // A name's size does not change with its case: the stored spelling weighs as the file's.
    const RegValue* old = result_.Find(edit.name);
    if (old) size -= ExportedValueSize(edit.name, *old);
    if (edit.value) {
      const std::size_t added = ExportedValueSize(edit.name, *edit.value);
      size += added;
      largest_ = std::max(largest_, added);
      result_.Set(edit.name, std::move(*edit.value));
    } else {
      --deletions_;
      if (old) result_.Remove(edit.name);
    }
    if (size <= kMaxSettingsFileSize) return true;
    const std::size_t over = size - kMaxSettingsFileSize;
    if (largest_ != 0 && deletions_ > (over - 1) / largest_) return true;  // deletions could still make it fit
    tooLarge = true;
    atLeast = size - deletions_ * largest_;
    return false;
  }

  std::size_t size = 0;  // of the export of the settings so far
  bool tooLarge = false;
  std::size_t atLeast = 0;  // what the export would take at least, when too large

 private:
  ValueList& result_;
  std::size_t deletions_;
  std::size_t largest_ = 0;  // no value so far exported to more
};

}  // namespace

ImportReport ImportSettings(RegistryBackend& backend, std::string_view fileBytes,
                            const std::filesystem::path& defaultTableFile, const ImportOptions& options) {
  ImportReport report;
  ReadOnlyStore reading(backend);  // the port list, also where this process may not write the store
  std::unordered_set<std::string> ports;
  for (const std::string& port : CurrentPortList(reading).value_or(std::vector<std::string>{})) {
    ports.insert(text::FoldCase(port));
  }
  // The file is read twice, its edits never held as a list: a 16 MiB file of a million values
  // costs the settings it makes, not ten times the file.
  RegParseError parse_error;
  FileCheck check(ports);
  if (!ParseRegEdits(fileBytes, check, parse_error)) {
    report.error = !check.error.empty() ? check.error
                                        : "строка " + std::to_string(parse_error.line) + ": " + parse_error.message;
    return report;
  }

  // From here to the write, the store's other writers wait: the settings read, checked and
  // written are the ones stored, and two imports cannot together make what each would refuse.
  std::string why;
  std::unique_ptr<StoreLock> lock;
  if (!options.dryRun) {
    lock = backend.LockStore(why);
    if (!lock) {
      report.outcome = ImportReport::kFailed;
      report.error = why.ends_with(kNothingWritten) ? why : CannotWrite(why);  // a lock not given in time says so
      return report;
    }
  }
  const std::optional<std::string> fingerprint = backend.Fingerprint();
  bool key_stored = false;
  std::optional<ValueList> current = CurrentSettings(backend, why, &key_stored);
  if (!current) {
    report.outcome = ImportReport::kFailed;
    report.error = why;
    return report;
  }
  // A store that can be read but not written (another account's, a read-only file system) says
  // so at once, before the file is weighed. Opening a key that is there makes nothing; a key never
  // saved is asked whether it could be made, and made only by the write.
  if (!options.dryRun) {
    const KeyPath settings = *ResolveKeyPath({}, kSettingsKey);
    std::unique_ptr<RegistryKey> writable;
    const bool may = key_stored ? (writable = backend.OpenKey(settings, true, why)) != nullptr
                                : backend.MayCreateKey(settings, why);
    if (!may) {
      report.outcome = ImportReport::kFailed;
      report.error = CannotWrite(why);
      return report;
    }
    std::string ignored;
    if (writable) writable->Close(ignored);
  }

  // The settings as they would be: the stored ones with the file's edits (as reg import merges),
  // or, exact, the file's alone. What an import takes can be exported and imported again.
  ValueList result = options.exact ? ValueList{} : *current;
  result.Reserve(result.entries().size() + check.sets);
  FileApply apply(result, check.deletions);
  if (!ParseRegEdits(fileBytes, apply, parse_error) || apply.size > kMaxSettingsFileSize) {
    report.error = (apply.tooLarge ? TooLargeToExport(apply.atLeast, true) : TooLargeToExport(apply.size)) +
                   "; ничего не записано";
    return report;
  }

  // What changes, from the two lists: a name the file set to what it was, or deleted where there
  // was none, changes nothing.
  struct Change {
    const std::string* name;  // in `result` or `current`, which are not changed any more
    SettingsValueRole named;
  };
  std::vector<Change> changes;
  for (const auto& [name, value] : result.entries()) {
    const RegValue* before = current->Find(name);
    if (!before || !(*before == value)) changes.push_back({&name, Classify(name, ports)});
  }
  for (const auto& [name, value] : current->entries()) {
    if (!result.Find(name)) changes.push_back({&name, Classify(name, ports)});
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    if (a.named.kind != b.named.kind) return a.named.kind < b.named.kind;
    if (a.named.kind == Kind::kTable || a.named.kind == Kind::kPort) return a.named.number < b.named.number;
    return false;
  });
  report.changes.reserve(changes.size());
  for (const Change& change : changes) {
    report.changes.push_back(ChangeLine(*change.name, change.named, current->Find(*change.name), result.Find(*change.name)));
  }

  WithSettings after(backend, result);
  SettingsModel model;
  StartupLoad(after, defaultTableFile, model);
  report.findings = SaveChecks(model, result);

  if (changes.empty()) {
    report.outcome = ImportReport::kUnchanged;
    return report;
  }
  if (!report.findings.empty() && !options.force) {
    report.outcome = ImportReport::kRefused;
    report.error = "настройки после импорта не прошли бы проверку перед сохранением; ничего не записано (--force - "
                   "записать всё равно)";
    return report;
  }
  if (options.dryRun) {
    report.outcome = ImportReport::kDryRun;
    return report;
  }

  // Not over what a program that takes no lock (regedit, a hand edit) stored since the settings
  // were read, as the window's save: the store's fingerprint tells, where it has one.
  report.outcome = ImportReport::kFailed;
  bool same = false;
  if (fingerprint) {
    same = backend.Fingerprint() == fingerprint;
  } else {
    const std::optional<ValueList> now = CurrentSettings(backend, why);
    if (!now) {
      report.error = why;
      return report;
    }
    same = SameValues(*now, *current);
  }
  constexpr std::string_view kChangedMeanwhile =
      "настройки изменила другая программа, пока шёл импорт; ничего не записано, повторите импорт";
  if (!same) {
    report.error = kChangedMeanwhile;
    return report;
  }
  // What was compared is what the writes go onto, also if a program that takes no lock replaces
  // the store in the moments until they are made.
  backend.WriteOnlyOnto(fingerprint);
  const auto path = ResolveKeyPath({}, kSettingsKey);
  auto key = backend.OpenKey(*path, true, why);
  if (!key) {
    report.error = "ключ настроек HKEY_LOCAL_MACHINE" + std::string(kSettingsKey) + " не открывается: " + why;
    return report;
  }
  // A store that writes value by value (the registry) gets back what was written before a failure;
  // the file store writes nothing until the key is closed.
  key->ExpectWrites(changes.size());
  std::size_t done = 0;
  for (; done < changes.size(); ++done) {
    const std::string& name = *changes[done].name;
    const RegValue* value = result.Find(name);
    if (!(value ? key->SetValue(name, *value, why) : key->DeleteValue(name, why))) break;
  }
  if (done < changes.size()) {
    report.error = "«" + *changes[done].name + "» не записано: " + why + "; ничего не изменено";
    std::string ignored;
    while (done-- > 0) {
      const std::string& name = *changes[done].name;
      const RegValue* old = current->Find(name);
      old ? key->SetValue(name, *old, ignored) : key->DeleteValue(name, ignored);
    }
    return report;
  }
  // The key has the writes now: the settings as they would be are not held twice while they are
  // stored.
  std::vector<Change>().swap(changes);
  result = ValueList();
  current.reset();
  if (!key->Close(why)) {
    // The store's own reason may say so already (a lock not given in time).
    report.error = why.find(kStoreChangedWithoutLock) != std::string::npos ? std::string(kChangedMeanwhile)
                   : why.ends_with(kNothingWritten)                       ? why
                                                                          : why + "; " + std::string(kNothingWritten);
    return report;
  }
  report.outcome = ImportReport::kWritten;
  return report;
}

}  // namespace qor::store
