// An in-memory copy of the registry below HKEY_LOCAL_MACHINE, and its text form: the syntax of
// regedit's .reg files. The file registry backend reads, merges and writes whole hives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

enum RegType : std::uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

// A value as the registry keeps it: a type code and raw bytes. Strings are kept as Windows keeps
// them, UTF-16LE with a terminating NUL, so that every type round-trips byte for byte.
struct RegValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
  bool operator==(const RegValue&) const = default;
};

// A REG_SZ value holding `utf8`.
RegValue MakeStringValue(std::string_view utf8);

// Key path below HKEY_LOCAL_MACHINE, one name per level.
using KeyPath = std::vector<std::string>;

// Positions in a list of names, found without regard to case: open addressing over a hash of
// each folded name, so that a name costs eight bytes here (a settings file may hold millions).
class FoldedIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static std::uint32_t Hash(std::string_view folded);
  // The position whose name folds to `folded`; `folded_at(position)` gives a position's folded name.
  template <typename FoldedAt>
  std::size_t Find(std::string_view folded, std::uint32_t hash, const FoldedAt& folded_at) const {
    if (slots_.empty()) return npos;
    for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.position_plus_one == 0) return npos;
      if (slot.position_plus_one != kErased && slot.hash == hash && folded_at(slot.position_plus_one - 1) == folded) {
        return slot.position_plus_one - 1;
      }
    }
  }
  void Insert(std::uint32_t hash, std::size_t position);
  // Takes `position` (found under `hash`) out of the index; the other positions stay.
  void Erase(std::uint32_t hash, std::size_t position);

 private:
  static constexpr std::uint32_t kErased = 0xFFFFFFFFu;  // a slot whose position was taken out
  struct Slot {
    std::uint32_t position_plus_one = 0;  // 0: empty
    std::uint32_t hash = 0;
  };
  std::vector<Slot> slots_;  // a power of two in size, at most half used (erased slots count)
  std::size_t used_ = 0;
};

// The values of one key, in the order they were created. Names compare without regard to case
// and keep the case they were created with. A removal costs as little as a lookup: the value is
// marked gone, and the list closes up when it is next listed.
class ValueList {
 public:
  // Valid until the list is changed, or listed (entries) after a removal.
  const RegValue* Find(std::string_view name) const;
  // Replaces the data of a value of that name (keeping its name and place) or appends a new one.
  void Set(std::string_view name, RegValue value);
  // Removes the value of that name; false when there is none. The others keep their order.
  bool Remove(std::string_view name);
  const std::vector<std::pair<std::string, RegValue>>& entries() const {
    if (gone_count_ != 0) CloseUp();
    return entries_;
  }
  void Reserve(std::size_t values) {
    entries_.reserve(values);
    gone_.reserve(values);
  }

 private:
  // The position of the entry whose name folds to `folded`, or FoldedIndex::npos.
  std::size_t IndexOf(std::string_view folded, std::uint32_t hash) const;
  // Drops the entries marked gone and indexes the others anew.
  void CloseUp() const;

  mutable std::vector<std::pair<std::string, RegValue>> entries_;
  mutable std::vector<bool> gone_;  // beside entries_: removed, not yet dropped
  mutable std::size_t gone_count_ = 0;
  mutable FoldedIndex index_;
};

class RegKey {
 public:
  explicit RegKey(std::string name) : name_(std::move(name)) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  const std::string& name() const { return name_; }
  RegKey* FindChild(std::string_view name) const;
  // Returns the child of that name, creating it when missing.
  RegKey* Child(std::string_view name);
  const std::vector<std::unique_ptr<RegKey>>& children() const { return children_; }
  ValueList& values() { return values_; }
  const ValueList& values() const { return values_; }

 private:
  std::size_t ChildIndexOf(std::string_view folded, std::uint32_t hash) const;

  std::string name_;
  ValueList values_;
  std::vector<std::unique_ptr<RegKey>> children_;
  FoldedIndex child_index_;
};

// A key name may hold any text but a backslash, a NUL or a line break, and may not be empty.
bool IsValidKeyName(std::string_view name);
// What the registry allows: keys nest at most 512 levels below the root, a key name holds at
// most 255 characters and a whole path at most 32767 (UTF-16 code units, as Windows counts).
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyPathLength = 32767;
// Whether a path below HKEY_LOCAL_MACHINE keeps those limits and holds only valid names; `why`
// (when given) receives the reason when not.
bool IsValidKeyPath(const KeyPath& path, std::string* why = nullptr);
// A value name may hold any text but a NUL.
bool IsValidValueName(std::string_view name);

class RegHive {
 public:
  RegHive() : root_(std::make_unique<RegKey>("HKEY_LOCAL_MACHINE")) {}
  RegKey& root() { return *root_; }
  const RegKey& root() const { return *root_; }
  RegKey* Find(const KeyPath& path) const;
  // Creates the missing keys of the path, which must be valid (IsValidKeyPath).
  RegKey* Create(const KeyPath& path);

 private:
  std::unique_ptr<RegKey> root_;
};

struct RegParseError {
  int line = 0;  // 1-based line of the file
  std::string message;
};

// Parses a .reg file: UTF-8 (with or without byte-order mark) or UTF-16LE with byte-order mark,
// header "Windows Registry Editor Version 5.00" or "REGEDIT4". Only HKEY_LOCAL_MACHINE keys are
// accepted, and no deletion lines: the file is a whole store, not a patch.
bool ParseRegFile(std::string_view bytes, RegHive& hive, RegParseError& error);

// A .reg file read as `reg import` reads it: keys in the file's order, each with the values it
// sets and the values it deletes ("name"=-), with the line each stands on. A key deletion
// ("[-...]") is refused.
struct RegValueEdit {
  std::string name;
  std::optional<RegValue> value;  // nothing: delete the value
  int line = 0;
};
struct RegKeyEdits {
  KeyPath path;
  int line = 0;
  std::vector<RegValueEdit> edits;
};
bool ParseRegEdits(std::string_view bytes, std::vector<RegKeyEdits>& keys, RegParseError& error);
// The same, each key and edit handed over as it is read, so that a large file is never held as a
// list: a false from the sink stops the reading, and then ParseRegEdits gives false with an
// empty `error` (the sink knows why).
class RegEditSink {
 public:
  virtual ~RegEditSink() = default;
  virtual bool Key(KeyPath path, int line) = 0;
  virtual bool Edit(RegValueEdit edit) = 0;
};
bool ParseRegEdits(std::string_view bytes, RegEditSink& sink, RegParseError& error);

// One value's line (or wrapped lines) as a .reg file of version 5.00 holds it, UTF-8, with its
// line end, appended to `out`.
void AppendRegValue(std::string& out, const std::string& name, const RegValue& value);

// Writes the hive as a UTF-8 .reg file, keys and values in the order they were created.
std::string SerializeRegHive(const RegHive& hive);
// The same text handed to `sink` in pieces of about a megabyte, so that a large hive is not held
// twice; a sink that gives false stops the writing, and then this gives false.
bool WriteRegHive(const RegHive& hive, const std::function<bool(std::string_view)>& sink);

}  // namespace qor
