/*
 * Carries out reads and writes on one open key at a time, handing storage itself to a backend.
 * OpenKey turns text into a key path, relative to the open key unless it starts with a backslash,
 * and swaps the new key in only after the old one has closed successfully. Writes go through one
 * private method that remembers the first name written, because a backend may store nothing until
 * Close, and CloseKey needs a name for its exception. Reads check type and length before
 * converting the raw bytes.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/le32.h"
#include "platform/text.h"

namespace qor {
namespace {

std::string Quoted(std::string_view format_head, std::string_view name) {
  return std::string(format_head) + " '" + std::string(name) + "'";
}

ERegistryException InvalidType(std::string_view name) {
  return ERegistryException(Quoted("Invalid data type for", name));
}

ERegistryException GetFailed(std::string_view name, std::string detail = {}) {
  return ERegistryException(Quoted("Failed to get data for", name), std::move(detail));
}

ERegistryException SetFailed(std::string_view name, std::string detail) {
  return ERegistryException(Quoted("Failed to set data for", name), std::move(detail));
}

}  // namespace

std::optional<KeyPath> ResolveKeyPath(const KeyPath& base, std::string_view path) {
  KeyPath result;
  if (path.empty() || path.front() != '\\') {
    result = base;
  } else {
    path.remove_prefix(1);
  }
  // Only one trailing backslash is dropped: "A\B\" gives A, B, while "A\\B" yields an empty name
  // in the middle and is refused below. A lone "\" leaves an empty path, which is the root.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return result;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    result.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!IsValidKeyPath(result)) return std::nullopt;  // empty or invalid names, too deep, too long
  return result;
}

std::unique_ptr<StoreLock> RegistryBackend::LockStore(std::string&) { return std::make_unique<StoreLock>(); }

ValueList RegistryKey::Values() const {
  ValueList values;
  for (const auto& name : ValueNames()) {
    // A name that no longer has a value when queried is left out.
    if (auto value = QueryValue(name)) values.Set(name, std::move(*value));
  }
  return values;
}

std::optional<ValueList> Registry::CurrentValues() const {
  if (!current_) return std::nullopt;
  return current_->Values();
}

Registry::~Registry() {
  try {
    CloseKey();
  } catch (const ERegistryException&) {
  }
}

bool Registry::OpenKey(std::string_view key, bool can_create) {
  const auto path = ResolveKeyPath(current_ ? current_path_ : KeyPath{}, key);
  if (!path) {
    last_error_ = "недопустимый путь ключа \"" + std::string(key) + "\"";
    return false;
  }
  std::string why;
  // The new key is opened before the old one is closed, so a failure here leaves the accessor on
  // its old key.
  auto opened = backend_.OpenKey(*path, can_create, why);
  if (!opened) {
    last_error_ = why;
    return false;
  }
  if (current_ && !current_->Close(why)) {
    // The writes of the key that was open could not be stored: keep it open, as a failed open
    // leaves the open key as it was, and let its CloseKey() report.
    last_error_ = why;
    return false;
  }
  current_ = std::move(opened);
  current_path_ = *path;
  first_unstored_.reset();
  last_error_.clear();
  return true;
}

void Registry::CloseKey() {
  if (!current_) return;
  // The members are emptied before Close, so the accessor has no open key even when this raises.
  auto key = std::move(current_);
  current_path_.clear();
  auto unstored = std::move(first_unstored_);
  first_unstored_.reset();
  std::string why;
  // A failed Close raises only if something was written through this key.
  if (!key->Close(why) && unstored) throw SetFailed(*unstored, why);
}

int Registry::ReadBinaryData(std::string_view name, void* buffer, int size) {
  if (!current_) return 0;
  const auto value = current_->QueryValue(name);
  if (!value) return 0;
  if (value->type == kRegSz || value->type == kRegExpandSz || value->type == kRegDword ||
      value->data.size() > static_cast<std::size_t>(std::max(size, 0))) {
    throw InvalidType(name);
  }
  if (!value->data.empty()) std::memcpy(buffer, value->data.data(), value->data.size());
  return static_cast<int>(value->data.size());
}

std::int32_t Registry::ReadInteger(std::string_view name) {
  if (!current_) throw GetFailed(name, "ни один ключ не открыт");
  const auto value = current_->QueryValue(name);
  if (!value) throw GetFailed(name, "значения нет");
  // Length is tested before type, so an 8-byte binary value reports its length and a 2-byte one an
  // invalid type.
  if (value->data.size() > 4) throw GetFailed(name, "значение длиннее 4 байт");
  if (value->type != kRegDword) throw InvalidType(name);
  return LoadLe32(value->data.data(), value->data.size());
}

std::string Registry::ReadString(std::string_view name) {
  if (!current_) return {};
  const auto value = current_->QueryValue(name);
  // Empty data reads as an empty string whatever its type, since this comes before the type check.
  if (!value || value->data.empty()) return {};
  if (value->type != kRegSz && value->type != kRegExpandSz) throw InvalidType(name);
  const auto& d = value->data;
  // An odd last byte is ignored, and the text ends at the first NUL: bytes 41 00 00 00 make two
  // units, cut to one, "A".
  std::size_t units = d.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    if (d[2 * i] == 0 && d[2 * i + 1] == 0) {
      units = i;
      break;
    }
  }
  // A lone surrogate is kept, not made U+FFFD: two port names that differ only there stay two.
  return text::Utf16LeToUtf8KeepingSurrogates(d.data(), units * 2);
}

void Registry::GetValueNames(std::vector<std::string>& list) {
  list.clear();
  if (current_) list = current_->ValueNames();
}

void Registry::Write(std::string_view name, RegValue value) {
  // After a failed OpenKey its reason is still in last_error_, so it explains why there is no key
  // to write to.
  if (!current_) throw SetFailed(name, last_error_.empty() ? "ни один ключ не открыт" : last_error_);
  std::string why;
  if (!current_->SetValue(name, std::move(value), why)) throw SetFailed(name, why);
  // Set only after the backend accepted the value; later writes leave it alone.
  if (!first_unstored_) first_unstored_ = std::string(name);
}

void Registry::WriteInteger(std::string_view name, std::int32_t value) {
  const auto bytes = Le32Bytes(value);
  Write(name, RegValue{kRegDword, {bytes.begin(), bytes.end()}});
}

void Registry::WriteBinaryData(std::string_view name, const void* buffer, int size) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  // A negative size counts as zero and stores an empty value.
  Write(name, RegValue{kRegBinary, std::vector<std::uint8_t>(bytes, bytes + std::max(size, 0))});
}

}  // namespace qor
