#include "platform/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace qor::text {
namespace {

// glibc's own Windows-1251 converter as an independent reference (it leaves 0x98 unassigned).
std::string IconvCp1251ToUtf8(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* inp = in;
  char* outp = out;
  size_t inleft = 1, outleft = sizeof out;
  const size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "<unassigned>";
  return std::string(out, sizeof out - outleft);
}

TEST(Cp1251, EveryByteMatchesTheSystemConverterAnd0x98IsU0098) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string mine = Cp1251ToUtf8(std::string(1, static_cast<char>(b)));
    if (b == 0x98) {
      EXPECT_EQ(mine, "\xC2\x98");
    } else {
      EXPECT_EQ(mine, IconvCp1251ToUtf8(static_cast<unsigned char>(b)));
    }
  }
}

TEST(Cp1251, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Cp1251, KnownCharactersAndThoseWithoutAForm) {
  struct Case {
    const char* utf8;
    std::string bytes;
  };
  const Case cases[] = {
      {"Я", "\xDF"},           {"а", "\xE0"},  {"Ё", "\xA8"},  {"ё", "\xB8"}, {"№", "\xB9"},
      {"€", "\x88"},           {"A", "A"},     {"中", "?"},    {"ß", "?"},    {"😀", "?"},
      {"\xFF", "?"},           // a malformed byte
      {"\xE2\x82", "??"},      // a cut sequence: one "?" per byte
      {"\xEF\xBF\xBD", "?"},   // U+FFFD itself has no form either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.bytes);
  }
}

TEST(Utf16, RoundTripsIncludingSurrogatePairs) {
  const std::string s = "COM1 Порт 😀";
  const auto units = Utf8ToUtf16Le(s);
  EXPECT_EQ(units.size(), 2u * (5 + 4 + 1 + 2));
  EXPECT_EQ(Utf16LeToUtf8(units.data(), units.size()), s);
  const std::uint8_t lone[] = {0x00, 0xD8, 0x41, 0x00};
  EXPECT_EQ(Utf16LeToUtf8(lone, sizeof lone), "\xEF\xBF\xBD" "A");
}

// Text only shown and compared keeps an unpaired surrogate as its three WTF-8 bytes, which
// KeptSurrogateAt finds again; pairs, text and the bytes that were no UTF-8 decode as ever.
TEST(Utf16, AnUnpairedSurrogateCanBeKept) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> utf16;
    std::string kept;
    std::optional<char16_t> surrogate;  // at the first byte of `kept` that is not ASCII
  } cases[] = {
      {"a lone high surrogate", {0x41, 0x00, 0x00, 0xD8, 0x42, 0x00}, "A\xED\xA0\x80" "B", u'\xD800'},
      {"a lone low surrogate", {0x41, 0x00, 0xFF, 0xDF}, "A\xED\xBF\xBF", u'\xDFFF'},
      {"a pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80", std::nullopt},
      {"a byte that was no UTF-8", {0x41, 0x00, 0xFF, 0xDC}, "A\xFF", std::nullopt},
      {"Cyrillic", {0x2F, 0x04}, "Я", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = Utf16LeToUtf8KeepingSurrogates(c.utf16.data(), c.utf16.size());
    EXPECT_EQ(kept, c.kept);
    const std::size_t at = kept.find_first_not_of("AB");
    EXPECT_EQ(KeptSurrogateAt(kept, at), c.surrogate);
  }
}

TEST(FoldCase, FoldsLatinAndCyrillicAndKeepsTheRest) {
  EXPECT_EQ(FoldCase("Software\\xu\\qor"), FoldCase("SOFTWARE\\XU\\QOR"));
  EXPECT_EQ(FoldCase("таблица ё"), "ТАБЛИЦА Ё");
  EXPECT_EQ(FoldCase("Table-1 \\xu_Qor ёж"), "TABLE-1 \\XU_QOR ЁЖ");  // ASCII and Cyrillic side by side
  EXPECT_NE(FoldCase("a\xFF"), FoldCase("a\xFE"));
}

}  // namespace
}  // namespace qor::text
