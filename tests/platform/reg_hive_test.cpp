/*
 * Holds the value list, the parser and the serializer of registry text to their rules. ValueList
 * is run beside a simple model that must agree with it after each step. The parser gets small
 * bodies behind a common header, and the tests look either at the hive it fills or at the line it
 * reports as wrong. The last two tests also send a hive through SerializeRegHive, once to compare
 * the exact text and once to parse it again.
 */
#include "platform/reg_hive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace qor {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. After a
// failure the test goes on with whatever the hive holds.
RegHive Parse(const std::string& text) {
  RegHive hive;
  RegParseError error;
  EXPECT_TRUE(ParseRegFile(text, hive, error)) << "line " << error.line << ": " << error.message;
  return hive;
}

// Sets, removals and lookups in any mix, against a plain list searched name by name: a removal
// only marks its value, so the index must keep finding the others past it, across its growth.
TEST(ValueList, AgreesWithAPlainListThroughAnyMixOfSetsAndRemovals) {
  std::mt19937 random(20261218);
  ValueList values;
  std::vector<std::pair<std::string, RegValue>> plain;
  // Folds the case of both names and takes the first match. There is at most one, since the loop
  // below appends a name only when this search did not find it.
  const auto find = [&](const std::string& name) {
    return std::find_if(plain.begin(), plain.end(),
                        [&](const auto& entry) { return text::FoldCase(entry.first) == text::FoldCase(name); });
  };
  for (int step = 0; step < 40000; ++step) {
    // With 600 numbers over 40000 steps the same names are set, removed and set again many times.
    const int n = static_cast<int>(random() % 600);
    // Names differ in case now and then, as the registry compares them.
    std::string name = (random() % 3 ? "value-" : "VALUE-") + std::to_string(n) + (n % 7 ? "" : "-ж");
    // Numbers divisible by 7 end in a Cyrillic letter in either case, so folding must work beyond
    // ASCII: "value-14-ж" and "Value-14-Ж" are one value.
    if (n % 7 == 0 && random() % 2) name = "Value-" + std::to_string(n) + "-Ж";
    // The low byte of the step tells recent writes apart; step 300 stores 44.
    const RegValue value{kRegDword, {static_cast<std::uint8_t>(step), 0, 0, 0}};
    const auto at = find(name);
    if (random() % 5 < 2) {
      EXPECT_EQ(values.Remove(name), at != plain.end()) << step;
      if (at != plain.end()) plain.erase(at);
    } else {
      values.Set(name, value);
      // Setting a name that exists replaces the value only: the entry keeps its place and the
      // spelling it was first given.
      if (at != plain.end()) {
        at->second = value;
      } else {
        plain.emplace_back(name, value);
      }
    }
    // The probe never has the Cyrillic ending, so numbers divisible by 7 ask for names that were
    // never set, and lookups that must fail are covered too.
    const auto probe = "value-" + std::to_string(random() % 600);
    const RegValue* found = values.Find(probe);
    const auto expected = find(probe);
    ASSERT_EQ(found != nullptr, expected != plain.end()) << step << " " << probe;
    if (found) {
      EXPECT_EQ(*found, expected->second);
    }
    // Comparing the whole list checks order and spelling as well, which the single probes cannot
    // see; doing so at each step would be slow.
    if (step % 997 == 0) {
      ASSERT_EQ(values.entries(), plain) << step;
    }
  }
  EXPECT_EQ(values.entries(), plain);
}

TEST(RegFile, AcceptsTheFormsRegeditWrites) {
  struct Case {
    const char* what;
    const char* body;
    const char* name;
    RegValue value;
  };
  const Case cases[] = {
      {"dword", "\"V\"=dword:0000001c", "V", {kRegDword, {0x1c, 0, 0, 0}}},
      {"short dword", "\"V\"=dword:1C", "V", {kRegDword, {0x1c, 0, 0, 0}}},
      {"blanks around =", "\"V\" = dword:00000001", "V", {kRegDword, {1, 0, 0, 0}}},
      {"default value", "@=hex:01", "", {kRegBinary, {1}}},
      {"trailing comment", "\"V\"=hex:01,02 ; two bytes", "V", {kRegBinary, {1, 2}}},
      {"empty binary", "\"V\"=hex:", "V", {kRegBinary, {}}},
      {"wrapped list", "\"V\"=hex:01,\\\n  02,\\\n\t03", "V", {kRegBinary, {1, 2, 3}}},
      {"one-digit bytes", "\"V\"=hex:1,2", "V", {kRegBinary, {1, 2}}},
      {"runs of bytes broken by blanks, a short byte and a wrap",
       "\"V\"=hex:0a,FF,7f , 80,1,\\\n  c0,Ab", "V", {kRegBinary, {0x0a, 0xff, 0x7f, 0x80, 1, 0xc0, 0xab}}},
      {"typed hex", "\"V\"=hex(b):01,00,00,00,00,00,00,00", "V", {11, {1, 0, 0, 0, 0, 0, 0, 0}}},
      {"escapes in a string", "\"V\"=\"a\\\\b\\\"c\"", "V", MakeStringValue("a\\b\"c")},
  };
  // Every body stands in key K below a comment line, so each case also checks that comments
  // between the header and a key are skipped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RegHive hive = Parse(std::string(kHeader) + "; comment\n[HKEY_LOCAL_MACHINE\\K]\n" + c.body + "\n");
    const RegKey* key = hive.Find({"K"});
    ASSERT_TRUE(key);
    const RegValue* value = key->values().Find(c.name);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value);
  }
}

TEST(RegFile, RefusesWhatIsNotAWholeStore) {
  struct Case {
    const char* what;
    const char* body;
    int line;
  };
  const Case cases[] = {
      {"key deletion", "[-HKEY_LOCAL_MACHINE\\K]", 3},
      {"value deletion", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=-", 4},
      {"dword of nine digits", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:000000001", 4},
      {"three-digit byte", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:001", 4},
      {"double comma", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,,02", 4},
      {"not a digit within a run", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,02,g3,04", 4},
      {"three digits after a run", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,02,003", 4},
      {"trailing comma", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,", 4},
      {"unknown type", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=qword:01", 4},
      {"text after a string", "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"a\" b", 4},
      {"stray line", "[HKEY_LOCAL_MACHINE\\K]\nV=1", 4},
      {"empty key name", "[HKEY_LOCAL_MACHINE\\K\\\\L]", 3},
      {"unclosed key line", "[HKEY_LOCAL_MACHINE\\K", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegHive hive;
    RegParseError error;
    EXPECT_FALSE(ParseRegFile(std::string(kHeader) + c.body + "\n", hive, error));
    EXPECT_EQ(error.line, c.line) << error.message;
  }
}

// The third value line writes "a" over "A": two values remain, the first still spelled "A" and now
// holding 3.
TEST(RegFile, KeysMergeWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  const RegHive hive = Parse(std::string(kHeader) +
                             "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR]\n\"A\"=dword:1\n"
                             "[hkey_local_machine\\SOFTWARE\\xu\\qor]\n\"B\"=dword:2\n\"a\"=dword:3\n");
  const RegKey* key = hive.Find({"software", "xu", "qor"});
  ASSERT_TRUE(key);
  ASSERT_EQ(key->values().entries().size(), 2u);
  EXPECT_EQ(key->values().entries()[0].first, "A");
  EXPECT_EQ(key->values().entries()[0].second.data[0], 3);
  // The parents that the text never listed get sections of their own, before their children, and
  // the dwords are padded to eight digits.
  EXPECT_EQ(SerializeRegHive(hive),
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\XU]\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR]\n"
            "\"A\"=dword:00000003\n\"B\"=dword:00000002\n");
}

TEST(RegFile, WritesLongListsInWrappedLinesThatReadBack) {
  RegHive hive;
  std::vector<std::uint8_t> table(256);
  // Each byte value occurs once and equals its index, so a byte lost or moved at a line wrap
  // shows.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  hive.Create({"K"})->values().Set("Table-1", {kRegBinary, table});
  const std::string text = SerializeRegHive(hive);
  std::size_t longest = 0, start = 0;
  // Measures each line without its newline. Unwrapped, the 256 bytes alone would take 767
  // characters: 512 digits and 255 commas.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 80u);
  const RegHive back = Parse(text);
  EXPECT_EQ(*back.Find({"K"})->values().Find("Table-1"), (RegValue{kRegBinary, table}));
}

}  // namespace
}  // namespace qor
