/*
 * Keeps a registry tree in memory and turns .reg text into it and back. Values and subkeys sit in
 * lists in creation order, and a FoldedIndex beside each list maps the hash of a case-folded name
 * to a position, so lookups ignore case while writing keeps order and spelling. Parser reads line
 * by line and sends what it finds either into a RegHive or, as edits, to a RegEditSink; the
 * current key is parser state, so a key line must come before its values. WriteRegHive walks the
 * tree and hands the text to a sink in pieces.
 */
#include "platform/reg_hive.h"

#include <array>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/le32.h"
#include "platform/text.h"

namespace qor {

// The data ends in a UTF-16 NUL, so an empty text still gives two bytes, and "A" gives 41 00 00
// 00.
RegValue MakeStringValue(std::string_view utf8) {
  RegValue value{kRegSz, text::Utf8ToUtf16Le(utf8)};
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

// Expects the name already folded: two spellings of one name must give the same hash.
std::uint32_t FoldedIndex::Hash(std::string_view folded) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : folded) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  return hash;
}

// Linear probing in a table whose size is a power of two, so `& (size - 1)` does the work of a
// modulo. Does not look for an equal name: Set and Child call it only after their own lookup found
// none.
void FoldedIndex::Insert(std::uint32_t hash, std::size_t position) {
  // used_ counts erased slots as well, since probes must pass them too. At most half the slots are
  // taken, so an empty one is there to end each probe. With 8 slots and 4 live, the fifth
  // insertion finds 2 * 5 > 8 and asks for at least 4 * 5 = 20, which gives 32.
  if (2 * (used_ + 1) > slots_.size()) {
    // Grown (or, with many erased slots, only cleaned) to twice what is live.
    std::size_t live = 0;
    for (const Slot& slot : slots_) live += slot.position_plus_one != 0 && slot.position_plus_one != kErased;
    std::size_t size = 8;
    while (size < 4 * (live + 1)) size *= 2;
    // After the swap slots_ is all empty at the new size. The stored hashes are enough to place
    // the live slots again, without asking for the names.
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.position_plus_one == 0 || slot.position_plus_one == kErased) continue;
      std::size_t i = slot.hash & (slots_.size() - 1);
      while (slots_[i].position_plus_one != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
    // The erased slots were left behind, so they stop counting.
    used_ = live;
  }
  std::size_t i = hash & (slots_.size() - 1);
  while (slots_[i].position_plus_one != 0) i = (i + 1) & (slots_.size() - 1);
  // Kept plus one, so that zero can mean an empty slot and position 0 stays usable.
  slots_[i] = {static_cast<std::uint32_t>(position + 1), hash};
  ++used_;
}

// Goes by position, not by name, so another entry with the same hash is passed over. used_ is not
// lowered: the erased slot counts as taken until the next rebuild.
void FoldedIndex::Erase(std::uint32_t hash, std::size_t position) {
  // With no slots the mask would wrap to all ones and the probe would read outside the table.
  if (slots_.empty()) return;
  for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].position_plus_one == 0) return;
    if (slots_[i].position_plus_one == position + 1) {
      slots_[i].position_plus_one = kErased;  // still taken for the probes that pass it
      return;
    }
  }
}

// The index holds hashes and positions only, so a candidate's name is folded from entries_ to be
// compared.
std::size_t ValueList::IndexOf(std::string_view folded, std::uint32_t hash) const {
  return index_.Find(folded, hash, [this](std::size_t i) { return text::FoldCase(entries_[i].first); });
}

// The pointer leads into entries_: a Set that adds a name, or CloseUp, may leave it dangling.
const RegValue* ValueList::Find(std::string_view name) const {
  const std::string folded = text::FoldCase(name);
  const std::size_t at = IndexOf(folded, FoldedIndex::Hash(folded));
  return at == FoldedIndex::npos ? nullptr : &entries_[at].second;
}

// A name already there keeps its place and its first spelling, and only its value changes: after
// Set("Port") and Set("PORT") there is one entry, "Port".
void ValueList::Set(std::string_view name, RegValue value) {
  const std::string folded = text::FoldCase(name);
  const std::uint32_t hash = FoldedIndex::Hash(folded);
  const std::size_t at = IndexOf(folded, hash);
  if (at != FoldedIndex::npos) {
    entries_[at].second = std::move(value);
    return;
  }
  // The new entry's position is the size before it is added, so the index comes first. gone_ gets
  // its flag in step with entries_.
  index_.Insert(hash, entries_.size());
  entries_.emplace_back(std::string(name), std::move(value));
  gone_.push_back(false);
}

// The entry is only marked: taking it out would shift the later ones, and the index would point at
// the wrong names. CloseUp takes out the marked entries together.
bool ValueList::Remove(std::string_view name) {
  const std::string folded = text::FoldCase(name);
  const std::uint32_t hash = FoldedIndex::Hash(folded);
  const std::size_t at = IndexOf(folded, hash);
  if (at == FoldedIndex::npos) return false;
  index_.Erase(hash, at);
  gone_[at] = true;
  ++gone_count_;
  entries_[at].second = RegValue();  // its data goes at once
  return true;
}

// Squeezes out the removed entries in one pass and keeps the order of the rest: with b of a, b, c
// gone, c moves from position 2 to 1. The positions have changed, so the index is built anew. It
// is const because the values the list stands for stay the same, but pointers to its entries do
// not survive it.
void ValueList::CloseUp() const {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (gone_[i]) continue;
    // The test keeps an entry from being moved onto itself, which could empty it.
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  entries_.resize(kept);
  gone_.assign(kept, false);
  gone_count_ = 0;
  index_ = FoldedIndex();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.Insert(FoldedIndex::Hash(text::FoldCase(entries_[i].first)), i);
}

std::size_t RegKey::ChildIndexOf(std::string_view folded, std::uint32_t hash) const {
  return child_index_.Find(folded, hash, [this](std::size_t i) { return text::FoldCase(children_[i]->name()); });
}

RegKey* RegKey::FindChild(std::string_view name) const {
  const std::string folded = text::FoldCase(name);
  const std::size_t at = ChildIndexOf(folded, FoldedIndex::Hash(folded));
  return at == FoldedIndex::npos ? nullptr : children_[at].get();
}

// Finds the child or makes it. Children are held by pointer, so a RegKey stays where it is when
// children_ grows, and the parser can keep its current key. The name is not checked here.
RegKey* RegKey::Child(std::string_view name) {
  const std::string folded = text::FoldCase(name);
  const std::uint32_t hash = FoldedIndex::Hash(folded);
  const std::size_t at = ChildIndexOf(folded, hash);
  if (at != FoldedIndex::npos) return children_[at].get();
  child_index_.Insert(hash, children_.size());
  children_.push_back(std::make_unique<RegKey>(std::string(name)));
  return children_.back().get();
}

// A backslash would split the key in two in a path, and a line break would cut its line in the
// file. The explicit length 4 keeps the NUL in the set; without it the set would end after the
// backslash.
bool IsValidKeyName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("\\\0\r\n", 4)) == std::string_view::npos;
}

// An empty name is allowed, being the default value that a file writes as @. Backslashes and line
// breaks are too, since AppendEscapedName has escapes for them; it has none for NUL.
bool IsValidValueName(std::string_view name) { return name.find('\0') == std::string_view::npos; }

namespace {

// The length of a name as the registry counts it: UTF-16 code units.
std::size_t Utf16Length(std::string_view utf8) {
  // NextCodePoint moves `pos` on. A code point from U+10000 up needs a surrogate pair, so U+0041
  // followed by U+1F600 counts 3.
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) units += text::NextCodePoint(utf8, pos) >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace

// The empty path, which is the root, passes. `why` may be null, and is written only on refusal.
bool IsValidKeyPath(const KeyPath& path, std::string* why) {
  const auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (path.size() > kMaxKeyDepth) {
    return refuse("ключ вложен глубже, чем допускает реестр (" + std::to_string(kMaxKeyDepth) + " уровней)");
  }
  std::size_t total = 0;
  for (const auto& name : path) {
    if (!IsValidKeyName(name)) return refuse("пустое или недопустимое имя ключа");
    const std::size_t length = Utf16Length(name);
    if (length > kMaxKeyNameLength) {
      return refuse("имя ключа длиннее, чем допускает реестр (" + std::to_string(kMaxKeyNameLength) + " символов)");
    }
    // The one is for the backslash before the name: Software\Qor comes to 9 + 4 = 13. The root's
    // own name is not counted.
    total += length + 1;
    if (total > kMaxKeyPathLength) {
      return refuse("путь ключа длиннее, чем допускает реестр (" + std::to_string(kMaxKeyPathLength) + " символов)");
    }
  }
  return true;
}

// An empty path gives the root itself; null means that some name on the way is missing.
RegKey* RegHive::Find(const KeyPath& path) const {
  const RegKey* key = root_.get();
  for (const auto& name : path) {
    key = key->FindChild(name);
    if (!key) return nullptr;
  }
  return const_cast<RegKey*>(key);
}

// Makes whatever is missing along the path and checks neither names nor depth, so a path from
// outside has to pass IsValidKeyPath first, as in ParseKeyLine.
RegKey* RegHive::Create(const KeyPath& path) {
  RegKey* key = root_.get();
  for (const auto& name : path) key = key->Child(name);
  return key;
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// Compared with a name that went through FoldCase, so it must be spelled the way FoldCase leaves
// it.
constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Also drops the '\r' of a CRLF break, which NextLine leaves on the line because it cuts at '\n'.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// What may follow a complete value on its line: blanks, then nothing or a comment.
bool OnlyTrailer(std::string_view s) {
  s = TrimLeft(TrimRight(s));
  return s.empty() || s.front() == ';';
}

// Worked out at compile time. -1 marks a character that is no hex digit, so callers can test by
// sign.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  }
  return digits;
}();

// Without the cast a byte from 0x80 up could become a negative index where char is signed.
int HexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// Reads 1..8 hex digits at the start of `s`.
bool ParseHexNumber(std::string_view& s, std::uint32_t& out) {
  std::size_t n = 0;
  std::uint32_t value = 0;
  while (n < s.size() && HexDigit(s[n]) >= 0) {
    // A ninth digit is refused even behind leading zeros, so `value` cannot overflow. `s` and
    // `out` are left as they were on failure.
    if (n == 8) return false;
    value = value * 16 + static_cast<std::uint32_t>(HexDigit(s[n]));
    ++n;
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  out = value;
  return true;
}

// One of hive_ and edits_ is set, by the constructor used, and that chooses the mode. The first
// mistake ends the run with error_ filled in; a sink that answers false ends it too, but leaves
// error_ alone.
class Parser {
 public:
  Parser(RegHive& hive, RegParseError& error) : hive_(&hive), error_(error) {}
  // Reads edits instead of a whole store: value deletions are allowed, and nothing is merged.
  Parser(RegEditSink& edits, RegParseError& error) : edits_(&edits), error_(error) {}

  // Settles the encoding, then the header, then parses the rest. The lines are views into `bytes`
  // or `converted`, so neither may change while lines cut from it are in use.
  bool Run(std::string_view bytes) {
    std::string converted;  // the file's text when it is not UTF-8 already
    std::string_view text = bytes;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      // An edit file's text must be what it says: the conversion would make a lone surrogate
      // U+FFFD and drop an odd last byte.
      if (edits_ && !CheckUtf16(bytes.substr(2))) return false;
      converted = text::Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
      text = converted;
    } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
      text.remove_prefix(3);
    }
    Start(text);

    std::string_view line;
    // At the end of the text NextLine empties `line`, so the test after the loop catches a file of
    // blank lines as well as an empty one.
    while (NextLine(line) && TrimRight(TrimLeft(line)).empty()) {
    }
    if (TrimRight(TrimLeft(line)).empty()) return Fail(1, "пустой файл: нет заголовка файла реестра");
    const std::string_view header = TrimRight(TrimLeft(line));
    if (header == kHeader4) {
      ansi_ = true;
      // Old exports are in the machine's ANSI code page, which is Windows-1251 here.
      if (!text::IsValidUtf8(text)) {
        converted = text::Cp1251ToUtf8(text);
        // The lines so far were cut from the unconverted text. Reading starts again in the
        // converted one and passes as many lines as it took to reach the header, so that line
        // numbers still fit the file.
        const int header_line = lineno_;
        Start(converted);
        for (int k = 0; k < header_line; ++k) NextLine(line);
      }
    } else if (header != kHeader5) {
      return Fail(lineno_, "это не файл реестра: первая строка должна быть \"" + std::string(kHeader5) +
                               "\" или \"REGEDIT4\"");
    } else if (edits_ && converted.empty() && !CheckUtf8(text)) {
      // Only for edits, and only when nothing was converted: UTF-16 text has been through
      // CheckUtf16 by now.
      return false;
    }
    while (NextLine(line)) {
      if (!ParseLine(line)) return false;
    }
    return true;
  }

 private:
  // The lines are taken one at a time, so that memory does not grow with their number.
  void Start(std::string_view text) {
    rest_ = text;
    more_ = !text.empty();
    lineno_ = 0;
  }

  // The next line without its break; false after the last one (no empty line after a final break).
  bool NextLine(std::string_view& line) {
    if (!more_) {
      line = {};
      return false;
    }
    ++lineno_;
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      line = rest_;
      rest_ = {};
      more_ = false;
    } else {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
      more_ = !rest_.empty();
    }
    return true;
  }

  // Whether UTF-16LE text (behind its byte-order mark) is whole: every surrogate in its pair, no
  // byte left over. Says on which line it is not.
  bool CheckUtf16(std::string_view units) {
    int line = 1;
    const auto unit = [units](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(units[i])) |
             static_cast<unsigned>(static_cast<unsigned char>(units[i + 1])) << 8;
    };
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
      const unsigned u = unit(i);
      if (u == '\n') ++line;
      if (u < 0xD800 || u > 0xDFFF) continue;
      // A high half counts only with a low half right behind it, and both are then stepped over so
      // that the low one is not met alone. D83D DE00 passes; DE00 D83D fails at DE00.
      if (u <= 0xDBFF && i + 3 < units.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
        i += 2;
        continue;
      }
      char code[8];
      std::snprintf(code, sizeof code, "%04X", u);
      return Fail(line, std::string("в тексте UTF-16 одиночная половина суррогатной пары (") + code +
                            "): такого знака нет; файл испорчен");
    }
    if (units.size() % 2 != 0) {
      return Fail(line, "в файле UTF-16 нечётное число байт: последний байт без пары; файл обрезан или испорчен");
    }
    return true;
  }

  // Whether a 5.00 file not in UTF-16 is UTF-8, as such a file must be. Says on which line it is not.
  bool CheckUtf8(std::string_view text) {
    int line = 1;
    for (std::size_t pos = 0; pos < text.size();) {
      // NextCodePoint moves `pos` on, so the start is kept for the message to show the byte there.
      const std::size_t at = pos;
      bool malformed = false;
      if (text[pos] == '\n') ++line;
      text::NextCodePoint(text, pos, &malformed);
      if (malformed) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
        return Fail(line, std::string("байт ") + code + " не читается как UTF-8, а файл \"" + std::string(kHeader5) +
                              "\" должен быть в UTF-8 или UTF-16LE");
      }
    }
    return true;
  }

  // The result is false whatever is passed, so that a caller can report and leave in one return.
  bool Fail(int line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  bool ParseLine(std::string_view line) {
    line = TrimLeft(line);
    if (TrimRight(line).empty() || line.front() == ';') return true;
    // Trimmed on the right because ParseKeyLine wants "]" as the very last character. A value line
    // goes on untrimmed, and each form of value deals with its own tail.
    if (line.front() == '[') return ParseKeyLine(TrimRight(line));
    if (line.front() == '"' || line.front() == '@') return ParseValueLine(line);
    return Fail(lineno_, "ожидалась строка ключа \"[...]\" или строка значения \"\\\"имя\\\"=...\"");
  }

  bool ParseKeyLine(std::string_view line) {
    // A lone "[" fails here too, so size() - 2 below cannot wrap.
    if (line.back() != ']') return Fail(lineno_, "строка ключа без закрывающей \"]\"");
    std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-') {
      return Fail(lineno_, edits_ ? "удаление ключей не допускается" : "удаление ключей в файле настроек недопустимо");
    }
    KeyPath names;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = path.find('\\', start);
      // Empty pieces are kept, so that a doubled or trailing backslash shows up as an empty name
      // and is refused below.
      names.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      // The extra one is the root's name, which is still in the list here.
      if (names.size() > kMaxKeyDepth + 1) break;  // too deep, refused below; the rest is not split
      start = end + 1;
    }
    if (text::FoldCase(names.front()) != kRootName) {
      return Fail(lineno_, "в этом файле допустимы только ключи внутри HKEY_LOCAL_MACHINE");
    }
    // Paths start below the root, so [HKEY_LOCAL_MACHINE] by itself becomes the empty path and its
    // values go to the root.
    names.erase(names.begin());
    for (const auto& name : names) {
      // IsValidKeyPath would refuse these names as well; testing them first lets the message show
      // the path, cut to 300 bytes.
      if (!IsValidKeyName(name)) {
        return Fail(lineno_, "пустое или недопустимое имя ключа в \"" + std::string(path.substr(0, 300)) + "\"");
      }
    }
    std::string why;
    if (!IsValidKeyPath(names, &why)) return Fail(lineno_, why);
    if (edits_) {
      in_key_ = true;
      return edits_->Key(std::move(names), lineno_);  // false: stopped by the sink
    }
    key_ = hive_->Create(names);
    in_key_ = true;
    return true;
  }

  // Reads a quoted text after the opening quote; stops after the closing quote.
  bool ParseQuoted(std::string_view& s, std::string& out) {
    out.clear();
    while (true) {
      if (s.empty()) return Fail(lineno_, "нет закрывающей кавычки");
      const char c = s.front();
      s.remove_prefix(1);
      if (c == '"') return true;
      // A backslash at the very end of the line escapes nothing and is kept; the next round then
      // reports the missing quote.
      if (c != '\\' || s.empty()) {
        out.push_back(c);
        continue;
      }
      const char e = s.front();
      s.remove_prefix(1);
      switch (e) {
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case '0': out.push_back('\0'); break;
        // An unknown escape keeps its backslash, so "C:\dir" reads as it stands, while "C:\new"
        // gets a line break after the colon.
        default: out.push_back('\\'); out.push_back(e); break;
      }
    }
  }

  bool ParseValueLine(std::string_view line) {
    // ParseHexBytes moves lineno_ on over continuation lines; the edit has to carry the line where
    // the value began.
    const int lineno = lineno_;
    if (!in_key_) return Fail(lineno, "строка значения до первой строки ключа");
    std::string name;
    if (line.front() == '@') {
      // `name` stays empty, the same as for a value line that starts with "".
      line.remove_prefix(1);
    } else {
      line.remove_prefix(1);
      if (!ParseQuoted(line, name)) return false;
      if (!IsValidValueName(name)) return Fail(lineno, "имя значения содержит символ NUL");
    }
    line = TrimLeft(line);
    if (line.empty() || line.front() != '=') return Fail(lineno, "после имени значения ожидался знак \"=\"");
    line = TrimLeft(line.substr(1));

    RegValue value;
    if (!line.empty() && line.front() == '"') {
      line.remove_prefix(1);
      std::string data;
      if (!ParseQuoted(line, data)) return false;
      if (!OnlyTrailer(line)) return Fail(lineno, "лишний текст после строки");
      value = MakeStringValue(data);
    } else if (!line.empty() && line.front() == '-') {
      if (!edits_) return Fail(lineno, "удаление значений в файле настроек недопустимо");
      line.remove_prefix(1);
      if (!OnlyTrailer(line)) return Fail(lineno, "лишний текст после \"-\"");
      return edits_->Edit({std::move(name), std::nullopt, lineno});  // false: stopped by the sink
    } else if (line.substr(0, 6) == "dword:") {
      line.remove_prefix(6);
      std::uint32_t number = 0;
      if (!ParseHexNumber(line, number) || !OnlyTrailer(line)) {
        return Fail(lineno, "неверное значение dword: ожидалось от одной до восьми шестнадцатеричных цифр");
      }
      // Stored little-endian: dword:1a gives 1a 00 00 00.
      const auto bytes = Le32Bytes(static_cast<std::int32_t>(number));
      value = RegValue{kRegDword, {bytes.begin(), bytes.end()}};
    } else if (line.substr(0, 3) == "hex") {
      line.remove_prefix(3);
      value.type = kRegBinary;
      if (!line.empty() && line.front() == '(') {
        line.remove_prefix(1);
        // The type is read as hex too, so hex(b) is type 11.
        if (!ParseHexNumber(line, value.type) || line.empty() || line.front() != ')') {
          return Fail(lineno, "неверный тип в \"hex(...)\"");
        }
        line.remove_prefix(1);
      }
      if (line.empty() || line.front() != ':') return Fail(lineno, "после \"hex\" ожидалось \":\"");
      line.remove_prefix(1);
      if (!ParseHexBytes(line, value.data)) return false;
      if (ansi_ && (value.type == kRegExpandSz || value.type == kRegMultiSz)) {
        // REGEDIT4 keeps these strings in the ANSI code page; the registry holds UTF-16LE.
        const std::string utf8 = text::Cp1251ToUtf8(
            std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
        value.data = text::Utf8ToUtf16Le(utf8);
      }
    } else {
      return Fail(lineno, "неизвестный тип значения: ожидалась строка, \"dword:\", \"hex:\" или \"hex(N):\"");
    }
    if (edits_) {
      return edits_->Edit({std::move(name), std::move(value), lineno});  // false: stopped by the sink
    } else {
      // A name repeated under the key overwrites the earlier value. A key line repeated later in
      // the file leads to the same RegKey, so its values add up.
      key_->values().Set(name, std::move(value));
    }
    return true;
  }

  // Appends the bytes of the "xx," groups at the start of `s`; gives how many it took.
  static std::size_t TakeHexRun(std::string_view s, std::vector<std::uint8_t>& out) {
    // Room for as many groups as could fit is made first and cut back at the end, so the loop
    // writes through a plain pointer. For "1a,2b,3c" that is 8 / 3 = 2 bytes; the last byte has no
    // comma and is left to the caller.
    const std::size_t base = out.size();
    out.resize(base + s.size() / 3);
    std::uint8_t* const first = out.data() + base;
    std::uint8_t* to = first;
    const char* p = s.data();
    const char* const end = p + s.size();
    for (; end - p >= 3 && p[2] == ','; p += 3) {
      const int hi = HexDigit(p[0]);
      const int lo = HexDigit(p[1]);
      // HexDigit gives -1 for a bad character, and the OR keeps its sign bit, so one test covers
      // both digits.
      if ((hi | lo) < 0) break;
      *to++ = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    const auto n = static_cast<std::size_t>(to - first);
    out.resize(base + n);
    return n;
  }

  // Byte list "xx,xx,...", continued on the next line after a trailing backslash.
  bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>& out) {
    // Carried over from line to line: a comma before the backslash leaves a byte due on the next
    // line.
    bool expect_byte = true;  // at the start and after a comma
    while (true) {
      // Done for each line, since continuation lines come with an indent and perhaps a '\r'. The
      // backslash counts only as the last character left.
      s = TrimLeft(TrimRight(s));
      bool continued = false;
      if (!s.empty() && s.back() == '\\') {
        continued = true;
        s.remove_suffix(1);
        s = TrimRight(s);
      }
      while (!s.empty()) {
        // The usual form, a run of "xx," without blanks, decoded in one pass.
        if (expect_byte && s.size() >= 3 && s[2] == ',') {
          // A run ends behind a comma, so expect_byte stays true. Nothing taken, as for "1 ,",
          // leaves the group to the slower steps below, which accept a single digit or say what is
          // wrong.
          const std::size_t taken = TakeHexRun(s, out);
          if (taken > 0) {
            s = TrimLeft(s.substr(3 * taken));
            continue;
          }
        }
        // A comment can close only the last line of the list. On a line that ends in a backslash
        // the semicolon goes on to the checks below and is refused.
        if (s.front() == ';' && !continued) break;
        if (s.front() == ',') {
          if (expect_byte) return Fail(lineno_, "неверные шестнадцатеричные данные: пустой байт между запятыми");
          expect_byte = true;
          s = TrimLeft(s.substr(1));
          continue;
        }
        if (!expect_byte) return Fail(lineno_, "неверные шестнадцатеричные данные: между байтами ожидалась \",\"");
        const int hi = HexDigit(s.front());
        if (hi < 0) {
          return Fail(lineno_, "неверные шестнадцатеричные данные: \"" + std::string(s.substr(0, 1)) + "\" - не шестнадцатеричная цифра");
        }
        // One digit is a whole byte: "5,a" gives 05 0a.
        int byte = hi;
        s.remove_prefix(1);
        if (!s.empty() && HexDigit(s.front()) >= 0) {
          byte = byte * 16 + HexDigit(s.front());
          s.remove_prefix(1);
        }
        if (!s.empty() && HexDigit(s.front()) >= 0) return Fail(lineno_, "неверные шестнадцатеричные данные: байт из более чем двух цифр");
        out.push_back(static_cast<std::uint8_t>(byte));
        expect_byte = false;
        s = TrimLeft(s);
      }
      if (!continued) {
        // Nothing at all after "hex:" is fine and gives empty data; a comma with no byte behind it
        // is not.
        if (expect_byte && !out.empty()) return Fail(lineno_, "неверные шестнадцатеричные данные: запятая в конце без продолжения");
        return true;
      }
      const int last = lineno_;
      if (!NextLine(s)) return Fail(last, "шестнадцатеричные данные продолжаются за концом файла");
    }
  }

  RegHive* hive_ = nullptr;
  RegEditSink* edits_ = nullptr;
  RegParseError& error_;
  std::string_view rest_;  // the text after the current line
  bool more_ = false;
  int lineno_ = 0;         // 1-based number of the current line
  // Set only when reading into a hive; in_key_ is what both modes go by.
  RegKey* key_ = nullptr;
  bool in_key_ = false;  // a key line came before
  bool ansi_ = false;
};

}  // namespace

// Adds to what `hive` already holds, and what was read before a failure stays in it.
bool ParseRegFile(std::string_view bytes, RegHive& hive, RegParseError& error) {
  return Parser(hive, error).Run(bytes);
}

// The error is cleared first, so that after false a filled message means a mistake in the text,
// and an untouched one means that the sink stopped the reading.
bool ParseRegEdits(std::string_view bytes, RegEditSink& sink, RegParseError& error) {
  error = {};
  return Parser(sink, error).Run(bytes);
}

bool ParseRegEdits(std::string_view bytes, std::vector<RegKeyEdits>& keys, RegParseError& error) {
  struct Collect : RegEditSink {
    explicit Collect(std::vector<RegKeyEdits>& k) : keys(k) {}
    bool Key(KeyPath path, int line) override {
      // A key that the file names twice gives two entries, in file order.
      keys.push_back({std::move(path), line, {}});
      return true;
    }
    bool Edit(RegValueEdit edit) override {
      // There is a last key to add to: the parser refuses a value line before the first key line.
      keys.back().edits.push_back(std::move(edit));
      return true;
    }
    std::vector<RegKeyEdits>& keys;
  } collect(keys);
  // Former contents go, and after a failure `keys` holds the edits read up to the mistake.
  keys.clear();
  return ParseRegEdits(bytes, collect, error);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Writes what ParseQuoted undoes. Each backslash is doubled, so that none is read back as the
// start of another escape: C:\new goes out as C:\\new.
void AppendEscapedName(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
}

// A REG_SZ is written as a quoted text when that text reads back to the same bytes and holds
// nothing that another regedit might take differently: valid UTF-16LE, one terminating NUL, no
// control characters.
bool AsQuotedText(const RegValue& value, std::string& utf8) {
  const auto& d = value.data;
  if (value.type != kRegSz || d.size() < 2 || d.size() % 2 != 0) return false;
  if (d[d.size() - 2] != 0 || d[d.size() - 1] != 0) return false;
  // Converted without the terminator. Any further NUL is then below 0x20 and refused by the loop.
  utf8 = text::Utf16LeToUtf8(d.data(), d.size() - 2);
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  // Conversion turns a lone surrogate into another character, so the bytes differ here and the
  // value goes out as hex.
  const RegValue back = MakeStringValue(utf8);
  return back.data == d;
}

// `line_start` is where the current line begins in `out`, so the name and the type prefix count
// towards its width.
void AppendHex(std::string& out, std::size_t line_start, const std::vector<std::uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
    // No comma after the last byte: ParseHexBytes would refuse one with nothing behind it.
    if (i + 1 == data.size()) break;
    out.push_back(',');
    // A line under 76 characters gains at most three for a byte with its comma and one for the
    // backslash, so it ends at 79 or less unless the name alone is longer.
    if (out.size() - line_start >= 76) {
      out += "\\\n  ";
      // The two blanks of the indent belong to the new line's width.
      line_start = out.size() - 2;
    }
  }
}

void AppendValue(std::string& out, const std::string& name, const RegValue& value) {
  const std::size_t line_start = out.size();
  if (name.empty()) {
    out += "@=";
  } else {
    out.push_back('"');
    AppendEscapedName(out, name);
    out += "\"=";
  }
  std::string utf8;
  if (AsQuotedText(value, utf8)) {
    out.push_back('"');
    AppendEscapedName(out, utf8);
    out.push_back('"');
  } else if (value.type == kRegDword && value.data.size() == 4) {
    // Only four bytes fit this form. A dword value of another size goes out as hex with its type,
    // so that its data is kept.
    const auto n = static_cast<std::uint32_t>(LoadLe32(value.data.data()));
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    out += buf;
  } else {
    if (value.type == kRegBinary) {
      out += "hex:";
    } else {
      char buf[24];
      // In hex, as ParseHexNumber reads it back: type 11 becomes hex(b).
      std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
      out += buf;
    }
    AppendHex(out, line_start, value.data);
  }
  out.push_back('\n');
}

// Collects the text and hands it to the sink in pieces of about a megabyte.
class PieceWriter {
 public:
  // Only a reference is kept, so the sink must outlive the writer.
  explicit PieceWriter(const std::function<bool(std::string_view)>& sink) : sink_(sink) {}
  std::string& out() { return out_; }
  // Hands the text over once a piece is full (or always, at the end).
  bool Flush(bool always = false) {
    // Once the sink has refused, ok_ stays false and it is not called again.
    if (!ok_ || (!always && out_.size() < (1u << 20))) return ok_;
    // Empty text is not handed over and counts as success.
    ok_ = out_.empty() || sink_(out_);
    out_.clear();
    return ok_;
  }

 private:
  const std::function<bool(std::string_view)>& sink_;
  std::string out_;
  bool ok_ = true;
};

bool AppendKey(PieceWriter& writer, const RegKey& key, std::string_view path) {
  std::string& out = writer.out();
  out += "\n[";
  out += path;
  out += "]\n";
  for (const auto& [name, value] : key.values().entries()) {
    AppendValue(writer.out(), name, value);
    // Asked after each value, so that a key with many values does not pile up in memory; a single
    // value still goes out whole. False means that the sink refused.
    if (!writer.Flush()) return false;
  }
  return true;
}

}  // namespace

void AppendRegValue(std::string& out, const std::string& name, const RegValue& value) { AppendValue(out, name, value); }

bool WriteRegHive(const RegHive& hive, const std::function<bool(std::string_view)>& sink) {
  PieceWriter writer(sink);
  writer.out() = kHeader5;
  writer.out().push_back('\n');
  // The root gets a block only when it has values. Other keys get one even when empty, since a key
  // without a line of its own could be lost on reading back.
  if (!hive.root().values().entries().empty() && !AppendKey(writer, hive.root(), kRootName)) return false;
  // Depth first, in creation order, with a stack of our own: how deep keys nest is the file's
  // choice, not the call stack's.
  struct Level {
    const RegKey* key;
    std::size_t next_child;
    std::size_t path_length;  // of `path` at this key
  };
  std::string path(kRootName);
  std::vector<Level> stack{{&hive.root(), 0, path.size()}};
  while (!stack.empty()) {
    // A reference into the stack, which the push_back below may move, so it is not used after
    // that.
    Level& top = stack.back();
    if (top.next_child == top.key->children().size()) {
      stack.pop_back();
      continue;
    }
    const RegKey& child = *top.key->children()[top.next_child++];
    // Cuts off what an earlier child and its subkeys added: after A\B, going on to A's sibling C
    // first brings the path back to their parent.
    path.resize(top.path_length);
    path += '\\';
    path += child.name();
    // AppendKey flushes only after values, so this Flush is what hands over long runs of keys that
    // have none.
    if (!AppendKey(writer, child, path) || !writer.Flush()) return false;
    stack.push_back({&child, 0, path.size()});
  }
  return writer.Flush(true);
}

// The result of WriteRegHive can be dropped: this sink accepts every piece.
std::string SerializeRegHive(const RegHive& hive) {
  std::string text;
  WriteRegHive(hive, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

}  // namespace qor
