// The code page presets: every byte of every preset against the system's iconv, a few characters
// whose place in their page is known, and which page a sample of text is most plausibly in.
#include "store/code_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <iconv.h>
#endif

namespace qor::store {
namespace {

const CodePage& Page(std::string_view name) {
  for (const CodePage& page : CodePages()) {
    if (page.iconvName == name) return page;
  }
  ADD_FAILURE() << "no preset " << name;
  return CodePages().front();
}

TEST(CodePages, AreTheNinePagesInstallersMeet) {
  std::vector<std::string_view> names;
  for (const CodePage& page : CodePages()) names.push_back(page.iconvName);
  EXPECT_EQ(names, (std::vector<std::string_view>{"CP866", "KOI8-R", "KOI8-U", "ISO-8859-5", "MAC-CYRILLIC", "CP1125",
                                                  "MIK", "CP1251", "ASCII"}));
}

#ifndef _WIN32
// What iconv makes of byte b of a page in Windows-1251: b itself below 0x20, else its one byte, or
// "?" when iconv refuses the byte or has no Windows-1251 form for its character.
TEST(CodePages, EveryByteIsWhatIconvMakesOfIt) {
  for (const CodePage& page : CodePages()) {
    const std::string from(page.iconvName);
    iconv_t cd = ::iconv_open("CP1251", from.c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from;
    for (int b = 0; b < 256; ++b) {
      std::uint8_t expected = static_cast<std::uint8_t>(b);
      if (b >= 0x20) {
        char in = static_cast<char>(b);
        char out[8];
        char* in_p = &in;
        char* out_p = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool converted = ::iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1) &&
                               in_left == 0 && out_p - out == 1;
        expected = converted ? static_cast<std::uint8_t>(out[0]) : std::uint8_t{'?'};
      }
      EXPECT_EQ(page.table[static_cast<std::size_t>(b)], expected) << from << " byte " << b;
    }
    ::iconv_close(cd);
  }
}
#endif

TEST(CodePages, KnownCharactersLandOnTheirWindows1251Bytes) {
  struct Case {
    std::string_view page;
    std::uint8_t byte, shown;
  } cases[] = {
      {"CP866", 0x80, 0xC0},         // А
      {"CP866", 0xF1, 0xB8},         // ё
      {"KOI8-R", 0xC1, 0xE0},        // а
      {"KOI8-R", 0xFF, 0xDA},        // Ъ
      {"KOI8-U", 0xA6, 0xB3},        // і
      {"ISO-8859-5", 0xB0, 0xC0},    // А
      {"MAC-CYRILLIC", 0xDF, 0xFF},  // я
      {"CP1125", 0xF6, 0xB2},        // І
      {"MIK", 0xBF, 0xFF},           // я
      {"CP1251", 0xE9, 0xE9},        // й, as it stands
      {"CP1251", 0x98, '?'},         // the one byte the page leaves unassigned
      {"CP866", 0xB0, '?'},          // a box-drawing shade
      {"ASCII", 0x80, '?'},
      {"ASCII", 0x0D, 0x0D},         // below 0x20 every page passes the byte on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Page(c.page).table[c.byte], c.shown) << c.page << " byte " << int{c.byte};
  }
}

// `cp1251` as the page would send it: each byte the one the page's table shows as that character.
std::vector<std::uint8_t> SentIn(const CodePage& page, std::string_view cp1251) {
  std::vector<std::uint8_t> sent;
  for (const char ch : cp1251) {
    int found = -1;
    for (int b = 0; b < 256 && found < 0; ++b) {
      if (page.table[static_cast<std::size_t>(b)] == static_cast<std::uint8_t>(ch)) found = b;
    }
    EXPECT_GE(found, 0) << page.iconvName << " has no byte for " << int{static_cast<std::uint8_t>(ch)};
    sent.push_back(static_cast<std::uint8_t>(found));
  }
  return sent;
}

TEST(CodePages, ASampleRanksItsOwnPageFirst) {
  // Windows-1251 texts: a receipt line, and one with the Ukrainian letters that tell KOI8-U and
  // CP1125 from their Russian siblings.
  const std::string receipt = "\xC8\xF2\xEE\xE3\xEE \xEA \xEE\xEF\xEB\xE0\xF2\xE5: 150 \xF0\xF3\xE1. "
                              "\xD1\xEF\xE0\xF1\xE8\xE1\xEE \xE7\xE0 \xEF\xEE\xEA\xF3\xEF\xEA\xF3\r\n";
  const std::string ukrainian = "\xAF\xE6\xE0\xEA \xB3 \xB4\xE0\xED\xEE\xEA \xBA \xF2\xF3\xF2 \xB3 \xF2\xE0\xEC";
  const struct {
    std::string_view page;
    const std::string& text;
  } cases[] = {{"CP866", receipt},      {"KOI8-R", receipt},       {"ISO-8859-5", receipt}, {"MAC-CYRILLIC", receipt},
               {"MIK", receipt},        {"CP1251", receipt},       {"KOI8-U", ukrainian},   {"CP1125", ukrainian}};
  for (const auto& c : cases) {
    const auto ranked = RankCodePages(SentIn(Page(c.page), c.text));
    ASSERT_EQ(ranked.size(), CodePages().size());
    EXPECT_EQ(ranked.front().page->iconvName, c.page);
    for (std::size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].plausibility, ranked[i].plausibility);
  }
}

// A receipt line sent in each page reads likelier through that page than through any other that
// reads its bytes otherwise, and the evidence adds up as more of the same is heard: what lets line
// detection listen on until a close page is told apart.
TEST(CodePages, ASampleIsLikeliestReadThroughItsOwnPage) {
  const std::string receipt = "\xC8\xF2\xEE\xE3\xEE \xEA \xEE\xEF\xEB\xE0\xF2\xE5: 150 \xF0\xF3\xE1. "
                              "\xD1\xEF\xE0\xF1\xE8\xE1\xEE \xE7\xE0 \xEF\xEE\xEA\xF3\xEF\xEA\xF3\r\n";
  for (const std::string_view name : {"CP866", "KOI8-R", "ISO-8859-5", "MAC-CYRILLIC", "CP1251"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> sample = SentIn(Page(name), receipt);
    std::vector<std::uint8_t> twice = sample;
    twice.insert(twice.end(), sample.begin(), sample.end());
    const double own = ReadingLogLikelihood(Page(name).table, sample);
    for (const CodePage& other : CodePages()) {
      bool alike = true;
      for (const std::uint8_t b : sample) alike = alike && other.table[b] == Page(name).table[b];
      if (alike) continue;
      SCOPED_TRACE(other.iconvName);
      const double evidence = own - ReadingLogLikelihood(other.table, sample);
      EXPECT_GT(evidence, 10);
      // Twice the text, twice the evidence, but for the second copy's first letter, which begins a
      // line there: a capital in one page, maybe a small letter in the other (1.72 nats at most).
      EXPECT_NEAR(ReadingLogLikelihood(Page(name).table, twice) - ReadingLogLikelihood(other.table, twice), 2 * evidence,
                  1.75);
    }
  }
  // KOI8-R's letters read through Windows-1251 swap their cases: "иТПЗП" is no word.
  const std::string swapped = "\xE8\xD2\xCF\xC7\xCF";  // "итого" in KOI8-R, as Windows-1251 shows it
  const std::string proper = "\xE8\xF2\xEE\xE3\xEE";   // "итого"
  EXPECT_LT(ReadingLogLikelihood(Page("CP1251").table, SentIn(Page("CP1251"), swapped)) + 4,
            ReadingLogLikelihood(Page("CP1251").table, SentIn(Page("CP1251"), proper)));
}

TEST(CodePages, AnEmptySampleKeepsThePresetsOrder) {
  const auto ranked = RankCodePages({});
  ASSERT_EQ(ranked.size(), CodePages().size());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    EXPECT_EQ(ranked[i].page, &CodePages()[i]);
    EXPECT_EQ(ranked[i].plausibility, 0.0);
  }
}

}  // namespace
}  // namespace qor::store
