// Code page presets for recoding tables: for a device that sends text in one of these code pages,
// the table that shows it right (entry b: the Windows-1251 byte of the character that byte b
// means in the page; b itself below 0x20; "?" where Windows-1251 has no such character). The
// tables are made from the build machine's iconv when the program is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "store/recode_table.h"

namespace qor::store {

struct CodePage {
  std::string_view iconvName;  // "CP866"
  std::string_view title;      // shown to the user, UTF-8
  RecodeTable table;
};

// CP866, KOI8-R, KOI8-U, ISO-8859-5, MacCyrillic, CP1125, MIK, Windows-1251 and ASCII, in this
// order.
std::span<const CodePage> CodePages();

// The preset `table` equals, if any; the table that changes no byte is Windows-1251's.
const CodePage* PresetOf(const RecodeTable& table);

// How much a sample read through `table` looks like Russian (or Ukrainian) text: the share of
// Cyrillic letters, spaces and № among its bytes, plus the letters' mean frequency in such text (so
// that a page that only swaps letters, as Windows-1251 read as KOI8-R does, ranks lower). 0 for an
// empty sample.
// Capital letters after small ones inside a word (KOI8-R read as Windows-1251 swaps the cases:
// "иМЕВ ТЦБОПК") and the letter pairs most frequent in Russian words lower it and raise it.
double Plausibility(const RecodeTable& table, std::span<const std::uint8_t> sample);

// The letter pairs of `sample` read through `table`: two Russian letters side by side, how many of
// them are among the pairs most frequent in Russian words, and how many are a capital after a small
// letter, which inside a word only a page that swaps the cases makes (or noise read as letters).
struct WordCounts {
  std::size_t pairs = 0;
  std::size_t commonPairs = 0;
  std::size_t caseFaults = 0;
};
WordCounts CountWords(const RecodeTable& table, std::span<const std::uint8_t> sample);

// How likely `sample` read through `table` is as the text of a Russian receipt, in nats (the log
// of its likelihood): each character by how often receipts have its kind (letters by their
// frequency in Russian, capitals less often than small ones; digits, spaces, line ends and the
// punctuation of receipts; all else seldom), a capital after a small letter inside a word seldom
// (KOI8-R read as Windows-1251 swaps the cases: "иМЕВ ТЦБОПК"), and letter pairs by whether they are
// among the most frequent in Russian words. Two pages compare by the difference: the evidence the
// sample gives for one over the other, which grows with what is heard.
double ReadingLogLikelihood(const RecodeTable& table, std::span<const std::uint8_t> sample);
// The same with the sample's CountWords already counted.
double ReadingLogLikelihood(const RecodeTable& table, std::span<const std::uint8_t> sample, const WordCounts& words);

// How often the letter that Windows-1251 byte `b` is comes in Russian (or Ukrainian) text: about
// 0.06 a letter on average in real text; 0 for a byte that is no Cyrillic letter.
double LetterFrequency(std::uint8_t b);

struct Candidate {
  const CodePage* page;
  double plausibility;
  WordCounts words;  // of the sample read through the page
};

// Every preset, the most plausible reading of `sample` first; equal ones keep the presets' order.
std::vector<Candidate> RankCodePages(std::span<const std::uint8_t> sample);

}  // namespace qor::store
