/*
 * Puts the Registry accessor through one set of tests for each backend that a fixture factory
 * supplies. Seed and Stored go to the backend directly, so reads can meet types and sizes that the
 * accessor never writes, and writes are checked as raw type and bytes. Where cases use the same
 * names, the loop replaces `fixture_` to start from a new store; this has to come before Seed and
 * before the Registry is built, because both take their backend from the current fixture. ErrorOf
 * turns a raised exception into text that a table can hold.
 */
#include "tests/platform/registry_conformance.h"

#include <algorithm>
#include <cstring>

namespace qor::testing {

// Creates the key where needed and stores the value with exactly the type and bytes given. Close
// is checked like the other steps, because it can fail with a reason of its own. A failed ASSERT
// ends only this function, not the test that called it.
void RegistryConformance::Seed(const KeyPath& path, const std::string& name, const RegValue& value) {
  std::string why;
  auto key = backend().OpenKey(path, true, why);
  ASSERT_TRUE(key) << why;
  ASSERT_TRUE(key->SetValue(name, value, why)) << why;
  ASSERT_TRUE(key->Close(why)) << why;
}

// Opens without creating, so that looking at a key does not bring it into being. The value is
// taken before the key is closed. A missing key gives nullopt, which is unequal to every RegValue,
// so a comparison with an expected value fails rather than crashes.
std::optional<RegValue> RegistryConformance::Stored(const KeyPath& path, const std::string& name) {
  std::string why;
  auto key = backend().OpenKey(path, false, why);
  if (!key) return std::nullopt;
  auto value = key->QueryValue(name);
  key->Close(why);
  return value;
}

namespace {

using Bytes = std::vector<std::uint8_t>;
// The same key in the two forms needed: a list of names for the backend, and a text with
// backslashes for Registry.
const KeyPath kKey = {"Software", "XU", "QOR", "SerialCfg"};
constexpr const char* kKeyText = "\\Software\\XU\\QOR\\SerialCfg";

// Counts up from `first` and wraps after 255, so neighbouring bytes differ and a shifted copy
// shows: Seq(3) is 1, 2, 3, and Seq(257, 0) ends in 0 again.
Bytes Seq(std::size_t n, std::uint8_t first = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Stores each UTF-16 unit low byte first. The terminator adds two bytes, which counts where size
// decides the outcome: u"1" becomes 0x31, 0, 0, 0, four bytes in all.
RegValue Utf16(const std::u16string& s, bool terminate = true) {
  RegValue v{kRegSz, {}};
  for (char16_t c : s) {
    v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    v.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminate) v.data.insert(v.data.end(), {0, 0});
  return v;
}

RegValue Typed(std::uint32_t type, Bytes data) { return RegValue{type, std::move(data)}; }

// Runs `op` and gives the message of the ERegistryException it raised, or "" when none.
template <typename Op>
std::string ErrorOf(Op op) {
  // Only ERegistryException is turned into text; an exception of another type leaves the function
  // and fails the test.
  try {
    op();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return "";
}

// --- 1. Open a key ------------------------------------------------------------------------------

TEST_P(RegistryConformance, OpenKey) {
  Seed({"Software", "XU", "QOR"}, "ChanBNC", Typed(kRegBinary, {1, 0, 0, 0}));
  struct Case {
    const char* path;
    bool create;
    bool opens;
  };
  // The cases share one store and their order matters: "Missing" has to be absent when it is
  // tried, and the case after it creates it as the parent of "Deeper".
  const Case cases[] = {
      {"\\Software\\XU\\QOR", false, true},
      {"\\Software\\xu\\qor", false, true},  // names compare without regard to case
      {"\\SOFTWARE\\Xu\\QoR\\", false, true},
      {"\\Software\\XU\\QOR\\Missing", false, false},
      {"\\Software\\XU\\QOR\\Missing\\Deeper", true, true},
      {"\\Software\\\\XU", true, false},  // an empty key name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new accessor for each case, since a failed open would otherwise leave the key of the case
    // before it open and HasCurrentKey would be true.
    Registry reg(backend());
    EXPECT_EQ(reg.OpenKey(c.path, c.create), c.opens) << reg.LastError();
    EXPECT_EQ(reg.HasCurrentKey(), c.opens);
    if (c.opens && c.create) {
      // The first accessor still has the key open here, so a created key must be visible to others
      // before it is closed.
      Registry again(backend());
      EXPECT_TRUE(again.OpenKey(c.path, false)) << "a created key exists afterwards";
    }
  }
}

TEST_P(RegistryConformance, OpenKeyFailureKeepsTheOpenKeyAndSuccessReplacesIt) {
  // The two seeds spell the shared parents differently and must still land in one tree, or the
  // relative open of "SerialCfg" below would fail.
  Seed({"Software", "xu", "qor"}, "ChanBNC", Typed(kRegBinary, {7, 0, 0, 0}));
  Seed(kKey, "TablesCount", Typed(kRegDword, {3, 0, 0, 0}));
  Registry reg(backend());
  ASSERT_TRUE(reg.OpenKey("\\Software\\XU\\QOR", false));
  EXPECT_FALSE(reg.OpenKey("\\Nowhere", false));
  std::uint8_t first[4] = {};
  EXPECT_EQ(reg.ReadBinaryData("ChanBNC", first, 4), 4) << "the key open before a failed open stays open";
  EXPECT_EQ(first[0], 7);

  ASSERT_TRUE(reg.OpenKey("SerialCfg", false)) << "a path without leading backslash is relative";
  EXPECT_EQ(reg.ReadInteger("TablesCount"), 3);
  ASSERT_TRUE(reg.OpenKey(kKeyText, false));
  // ChanBNC is in the parent key only, so reading 0 bytes proves that the accessor has moved on to
  // SerialCfg.
  EXPECT_EQ(reg.ReadBinaryData("ChanBNC", first, 4), 0) << "a successful open replaces the open key";
}

TEST_P(RegistryConformance, MixedCaseNamesReachTheSameKey) {
  {
    // The block ends the first accessor, which stores its write before the second one looks for
    // the key in another spelling.
    Registry reg(backend());
    ASSERT_TRUE(reg.OpenKey("\\Software\\xu\\qor", true));
    reg.WriteBinaryData("ChanBNC", "\x02\x00\x00\x00", 4);
  }
  Registry reg(backend());
  ASSERT_TRUE(reg.OpenKey("\\Software\\XU\\QOR", false));
  std::uint8_t first[4] = {};
  EXPECT_EQ(reg.ReadBinaryData("ChanBNC", first, 4), 4);
  EXPECT_EQ(first[0], 2);
  // The key is created as "serialcfg" and then looked up through kKey as "SerialCfg".
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\XU\\QOR\\serialcfg", true));
  reg.WriteInteger("TablesCount", 5);
  reg.CloseKey();
  EXPECT_EQ(Stored(kKey, "TablesCount"), Typed(kRegDword, {5, 0, 0, 0}));
}

// --- 2. Rights ----------------------------------------------------------------------------------

TEST_P(RegistryConformance, AProcessThatMayNotWriteCannotOpenKeys) {
  Seed(kKey, "TablesCount", Typed(kRegDword, {1, 0, 0, 0}));
  // Comes after the seed, which itself needs the right to write.
  fixture_->DenyWrite();
  Registry reg(backend());
  EXPECT_FALSE(reg.OpenKey(kKeyText, false)) << "keys are opened with full access, also to be read";
  EXPECT_FALSE(reg.LastError().empty());
  // The backend answers for its latest open, so it is asked right after each refusal.
  EXPECT_TRUE(backend().AccessDenied()) << "refused for want of a right, which a reader may be told";
  EXPECT_FALSE(backend().NoSuchKey());
  EXPECT_FALSE(reg.OpenKey("\\Software\\XU\\QOR\\New", true));
  EXPECT_TRUE(backend().AccessDenied());
  // Both opens failed, so no key is open and the write raises an exception instead of being
  // dropped.
  EXPECT_EQ(ErrorOf([&] { reg.WriteInteger("TablesCount", 1); }), "Failed to set data for 'TablesCount'");
  // Read it may: that is what the window shows when it may not write.
  std::string why;
  // An empty base is enough because the path starts with a backslash and so does not depend on an
  // open key.
  auto key = backend().OpenKeyToRead(ResolveKeyPath({}, kKeyText).value(), why);
  ASSERT_TRUE(key) << why;
  EXPECT_EQ(key->QueryValue("TablesCount"), Typed(kRegDword, {1, 0, 0, 0}));
}

// --- 3. Close the key ---------------------------------------------------------------------------

TEST_P(RegistryConformance, CloseKeyAndReleaseStoreTheWrites) {
  {
    Registry reg(backend());
    reg.CloseKey();  // nothing open: nothing happens
    ASSERT_TRUE(reg.OpenKey(kKeyText, true));
    reg.WriteInteger("TablesCount", 2);
    reg.CloseKey();
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_EQ(Stored(kKey, "TablesCount"), Typed(kRegDword, {2, 0, 0, 0}));
    ASSERT_TRUE(reg.OpenKey(kKeyText, false));
    // Left without CloseKey on purpose: the end of the block has to store it.
    reg.WriteBinaryData("COM1", Seq(28).data(), 28);
  }  // releasing the accessor closes its key
  EXPECT_EQ(Stored(kKey, "COM1"), Typed(kRegBinary, Seq(28)));
}

// --- 4. Read a binary value ---------------------------------------------------------------------

TEST_P(RegistryConformance, ReadBinaryData) {
  struct Case {
    const char* what;
    std::optional<RegValue> stored;
    int size;
    int result;            // bytes read, when no error
    const char* error;     // expected message, or ""
    std::size_t replaced;  // leading bytes of the buffer that the value replaced
  };
  // Type and size both decide. Strings and dwords are refused even when they would fit; the other
  // types listed are taken when they fit the buffer. A value that is too long is refused whole,
  // not cut, with the same message as a wrong type. A missing value and an empty binary both give
  // 0 without an error.
  const Case cases[] = {
      {"missing value", std::nullopt, 28, 0, "", 0},
      {"28-byte record", Typed(kRegBinary, Seq(28)), 28, 28, "", 28},
      {"12 bytes fill the first three fields", Typed(kRegBinary, Seq(12)), 28, 12, "", 12},
      {"30 bytes are refused into 28", Typed(kRegBinary, Seq(30)), 28, 0, "Invalid data type for 'V'", 0},
      {"empty binary", Typed(kRegBinary, {}), 28, 0, "", 0},
      {"string", Utf16(u"COM1"), 28, 0, "Invalid data type for 'V'", 0},
      {"expandable string", Typed(kRegExpandSz, Utf16(u"x").data), 28, 0, "Invalid data type for 'V'", 0},
      {"dword", Typed(kRegDword, {1, 0, 0, 0}), 28, 0, "Invalid data type for 'V'", 0},
      {"REG_NONE is taken", Typed(kRegNone, Seq(4)), 28, 4, "", 4},
      {"REG_MULTI_SZ is taken", Typed(kRegMultiSz, Seq(10)), 28, 10, "", 10},
      {"REG_QWORD is taken", Typed(11, Seq(8)), 28, 8, "", 8},
      {"an unknown type is taken", Typed(0x1234, Seq(3)), 4, 3, "", 3},
      {"256-byte table", Typed(kRegBinary, Seq(256, 0)), 256, 256, "", 256},
      {"257 bytes into 256", Typed(kRegBinary, Seq(257, 0)), 256, 0, "Invalid data type for 'V'", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_ = GetParam().make();
    if (c.stored) Seed(kKey, "V", *c.stored);
    Registry reg(backend());
    // Opened with create, because the case of the missing value seeds nothing and its new store
    // has no such key.
    ASSERT_TRUE(reg.OpenKey(kKeyText, true));
    // The filler shows which bytes the read touched: after the 12-byte case bytes 0 to 11 hold 1
    // to 12, and bytes 12 to 27 must still be 0xEE.
    Bytes buffer(static_cast<std::size_t>(c.size), 0xEE);
    int got = -1;
    EXPECT_EQ(ErrorOf([&] { got = reg.ReadBinaryData("V", buffer.data(), c.size); }), c.error);
    // An empty expected message means that the call returned, so only then is there a result to
    // compare.
    if (!*c.error) {
      EXPECT_EQ(got, c.result);
    }
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      // `stored` is looked into only below `replaced`, which is 0 for the missing value, so the
      // empty optional is not dereferenced.
      const std::uint8_t expected = i < c.replaced ? c.stored->data[i] : 0xEE;
      ASSERT_EQ(buffer[i], expected) << "byte " << i;
    }
  }
}

// --- 5. Read an integer value -------------------------------------------------------------------

TEST_P(RegistryConformance, ReadInteger) {
  struct Case {
    const char* what;
    std::optional<RegValue> stored;
    std::int32_t result;
    const char* error;
  };
  // Size is judged before type: more than four bytes fails to get data even in a dword, while up
  // to four bytes of another type is an invalid type. That is why u"1", four bytes with its
  // terminator, and u"12", six bytes, give different messages. Bytes count from the low end: 4, 1,
  // 0, 0 is 4 + 256 = 260.
  const Case cases[] = {
      {"dword", Typed(kRegDword, {4, 1, 0, 0}), 260, ""},
      {"negative dword", Typed(kRegDword, {0xFE, 0xFF, 0xFF, 0xFF}), -2, ""},
      {"2-byte dword gives its low-order bytes", Typed(kRegDword, {5, 0}), 5, ""},
      {"missing", std::nullopt, 0, "Failed to get data for 'TablesCount'"},
      {"4-byte REG_BINARY", Typed(kRegBinary, {1, 0, 0, 0}), 0, "Invalid data type for 'TablesCount'"},
      {"8-byte REG_BINARY", Typed(kRegBinary, Seq(8)), 0, "Failed to get data for 'TablesCount'"},
      {"8-byte REG_DWORD", Typed(kRegDword, Seq(8)), 0, "Failed to get data for 'TablesCount'"},
      {"short string", Utf16(u"1"), 0, "Invalid data type for 'TablesCount'"},
      {"longer string", Utf16(u"12"), 0, "Failed to get data for 'TablesCount'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_ = GetParam().make();
    if (c.stored) Seed(kKey, "TablesCount", *c.stored);
    Registry reg(backend());
    ASSERT_TRUE(reg.OpenKey(kKeyText, true));
    std::int32_t got = 0;
    EXPECT_EQ(ErrorOf([&] { got = reg.ReadInteger("TablesCount"); }), c.error);
    if (!*c.error) {
      EXPECT_EQ(got, c.result);
    }
  }
}

// --- 6. Read a string value ---------------------------------------------------------------------

TEST_P(RegistryConformance, ReadString) {
  struct Case {
    const char* what;
    std::optional<RegValue> stored;
    const char* result;
    const char* error;
  };
  // Unlike an integer, a missing string is no error and reads as "". An empty value reads as ""
  // whatever its type, so the type counts only when there are bytes. The text with a NUL inside is
  // built with its length of 5, since a plain literal would end at the NUL and the case would test
  // nothing.
  const Case cases[] = {
      {"missing", std::nullopt, "", ""},
      {"string", Utf16(u"COM1"), "COM1", ""},
      {"Cyrillic", Utf16(u"Порт №1"), "Порт №1", ""},
      {"expandable string", Typed(kRegExpandSz, Utf16(u"%x%").data), "%x%", ""},
      {"text up to the first NUL", Utf16(std::u16string(u"AB\0CD", 5)), "AB", ""},
      {"without terminator", Utf16(u"COM2", false), "COM2", ""},
      {"empty value of any type", Typed(kRegBinary, {}), "", ""},
      {"empty string", Typed(kRegSz, {}), "", ""},
      {"binary", Typed(kRegBinary, {0x41, 0}), "", "Invalid data type for 'S'"},
      {"dword", Typed(kRegDword, {1, 0, 0, 0}), "", "Invalid data type for 'S'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_ = GetParam().make();
    if (c.stored) Seed(kKey, "S", *c.stored);
    Registry reg(backend());
    ASSERT_TRUE(reg.OpenKey(kKeyText, true));
    // The starting text makes sure that an expected "" really came from the call.
    std::string got = "untouched";
    EXPECT_EQ(ErrorOf([&] { got = reg.ReadString("S"); }), c.error);
    if (!*c.error) {
      EXPECT_EQ(got, c.result);
    }
  }
}

// --- 7. List the value names --------------------------------------------------------------------

TEST_P(RegistryConformance, GetValueNames) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::vector<std::string> names;
  };
  // In the last case "B" rewrites "b", so no third name appears and the first spelling stays. A
  // name may hold backslashes, which are not taken as a path.
  const Case cases[] = {
      {"empty key", {}, {}},
      {"creation order, not sorted", {"COM3", "COM1", "\\Device\\Serial0"}, {"COM3", "COM1", "\\Device\\Serial0"}},
      {"rewriting keeps name and place", {"b", "a", "B"}, {"b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_ = GetParam().make();
    // Where the store lists names in an order of its own, the names themselves still hold: each
    // once, as first written.
    const auto in_order = [&](std::vector<std::string> names) {
      // Applied to both the expected and the actual list, so that for a store with its own order
      // the comparison still catches missing, doubled or respelled names.
      if (!fixture_->ListsInCreationOrder()) std::sort(names.begin(), names.end());
      return names;
    };
    Registry reg(backend());
    ASSERT_TRUE(reg.OpenKey(kKeyText, true));
    for (const auto& name : c.writes) reg.WriteInteger(name, 1);
    // The call has to replace what the list held before; an entry left over would make the
    // comparison fail.
    std::vector<std::string> list = {"stale entry"};
    reg.GetValueNames(list);
    EXPECT_EQ(in_order(list), in_order(c.names));
    reg.CloseKey();
    // Opening again without create reads the names from what was stored, so order and spelling
    // must survive closing the key.
    ASSERT_TRUE(reg.OpenKey(kKeyText, false));
    reg.GetValueNames(list);
    EXPECT_EQ(in_order(list), in_order(c.names)) << "after the writes were stored";
  }
  Registry closed(backend());
  std::vector<std::string> list = {"stale entry"};
  closed.GetValueNames(list);
  EXPECT_TRUE(list.empty()) << "no key open: the list is emptied";
}

// --- 8 and 9. Write an integer or a binary value ------------------------------------------------

TEST_P(RegistryConformance, WriteIntegerAndBinaryData) {
  struct Case {
    const char* what;
    std::optional<RegValue> before;
    std::function<void(Registry&)> write;
    RegValue stored;
  };
  const Bytes record = Seq(28);
  // The lambdas hold `record` by reference and run within this test, while it still exists. A
  // write replaces the type together with the data, and the old length does not linger: 12 bytes
  // over a string leave just 12. Integers are stored low byte first, so 258 = 256 + 2 becomes 2,
  // 1, 0, 0.
  const Case cases[] = {
      {"integer", std::nullopt, [](Registry& r) { r.WriteInteger("V", 1); }, Typed(kRegDword, {1, 0, 0, 0})},
      {"negative integer", std::nullopt, [](Registry& r) { r.WriteInteger("V", -1); },
       Typed(kRegDword, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"integer replaces a binary", Typed(kRegBinary, Seq(4)), [](Registry& r) { r.WriteInteger("V", 258); },
       Typed(kRegDword, {2, 1, 0, 0})},
      {"name case does not matter", Typed(kRegBinary, Seq(4)), [](Registry& r) { r.WriteInteger("v", 3); },
       Typed(kRegDword, {3, 0, 0, 0})},
      {"binary of exactly size bytes", std::nullopt,
       [&](Registry& r) { r.WriteBinaryData("V", record.data(), 28); }, Typed(kRegBinary, record)},
      {"binary replaces a string", Utf16(u"x"), [&](Registry& r) { r.WriteBinaryData("V", record.data(), 12); },
       Typed(kRegBinary, Seq(12))},
      {"empty binary", Typed(kRegDword, {1, 0, 0, 0}), [&](Registry& r) { r.WriteBinaryData("V", nullptr, 0); },
       Typed(kRegBinary, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_ = GetParam().make();
    if (c.before) Seed(kKey, "V", *c.before);
    {
      Registry reg(backend());
      ASSERT_TRUE(reg.OpenKey(kKeyText, true));
      c.write(reg);
      reg.CloseKey();
    }
    // Looks up "V" even where the case wrote "v"; both have to be the same value.
    EXPECT_EQ(Stored(kKey, "V"), c.stored);
  }
}

// With no key open, writes and ReadInteger raise an exception, whereas ReadBinaryData gives 0 and
// ReadString gives "", just as they do for a value that is missing from an open key.
TEST_P(RegistryConformance, WritesWithoutAnOpenKeyFail) {
  Registry reg(backend());
  EXPECT_FALSE(reg.OpenKey("\\Nowhere", false));
  EXPECT_EQ(ErrorOf([&] { reg.WriteInteger("TablesCount", 1); }), "Failed to set data for 'TablesCount'");
  EXPECT_EQ(ErrorOf([&] { reg.WriteBinaryData("Table-1", "x", 1); }), "Failed to set data for 'Table-1'");
  std::uint8_t b[4] = {9, 9, 9, 9};
  EXPECT_EQ(reg.ReadBinaryData("X", b, 4), 0);
  EXPECT_EQ(ErrorOf([&] { reg.ReadInteger("TablesCount"); }), "Failed to get data for 'TablesCount'");
  EXPECT_EQ(reg.ReadString("X"), "");
}

// The key is not closed between the two calls, so the read has to find a write that may not have
// reached the store yet.
TEST_P(RegistryConformance, ReadsSeeTheWritesOfTheOpenKey) {
  Registry reg(backend());
  ASSERT_TRUE(reg.OpenKey(kKeyText, true));
  reg.WriteInteger("TablesCount", 9);
  EXPECT_EQ(reg.ReadInteger("TablesCount"), 9);
}

}  // namespace
}  // namespace qor::testing
