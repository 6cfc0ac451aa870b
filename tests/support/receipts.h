// Receipts as cash registers send them, for the line detection tests: Russian or Latin lines in
// a code page preset's bytes.
#pragma once

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text.h"
#include "store/code_pages.h"

namespace qor::testing {

inline const store::CodePage& Page(std::string_view name) {
  for (const store::CodePage& page : store::CodePages()) {
    if (page.iconvName == name) return page;
  }
  throw std::runtime_error("no such preset");
}

// UTF-8 text in `page`: each character as the byte that the page's table reads as it.
inline std::vector<std::uint8_t> Encode(const std::string& utf8, const store::CodePage& page) {
  std::array<int, 256> byte_of;
  byte_of.fill(-1);
  for (int b = 255; b >= 0; --b) byte_of[page.table[static_cast<std::size_t>(b)]] = b;  // the lowest byte wins
  std::vector<std::uint8_t> out;
  for (const char c : text::Utf8ToCp1251(utf8)) {
    const int b = byte_of[static_cast<std::uint8_t>(c)];
    if (b < 0) throw std::runtime_error("not in the page");
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

// About `size` bytes of receipt lines, as a cash register prints them.
inline std::string Receipt(bool russian, unsigned seed, std::size_t size) {
  static const char* const kRussian[] = {"Молоко 3,2% 1л", "Хлеб бородинский", "Сыр российский", "Кефир 1%",
                                         "Яблоки голден", "Чай чёрный", "Сахар-песок", "Масло сливочное"};
  static const char* const kLatin[] = {"MILK 3.2% 1L", "RYE BREAD", "CHEESE", "KEFIR 1%",
                                       "APPLES GOLDEN", "BLACK TEA", "SUGAR", "BUTTER"};
  std::mt19937 random(seed);
  std::string text = russian ? "КАССОВЫЙ ЧЕК N " : "RECEIPT NO ";  // KOI8-R has no №
  text += std::to_string(random() % 9000 + 1000) + "\r\n";
  while (text.size() < size) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %u x %u.%02u\r\n", (russian ? kRussian : kLatin)[random() % 8],
                  static_cast<unsigned>(random() % 5 + 1), static_cast<unsigned>(random() % 300 + 20),
                  static_cast<unsigned>(random() % 100));
    text += line;
  }
  text += russian ? "ИТОГО: " : "TOTAL: ";
  text += std::to_string(random() % 5000) + "\r\n";
  return text;
}

}  // namespace qor::testing
