// Receipts as cash registers send them, for the line detection tests: Russian or Latin lines in
// a code page preset's bytes.
#pragma once

#include <algorithm>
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
    // One draw after another, last field first (the order these receipts were always made in):
    // the order in which a call's arguments are worked out is the compiler's choice.
    const auto kopecks = static_cast<unsigned>(random() % 100);
    const auto rubles = static_cast<unsigned>(random() % 300 + 20);
    const auto count = static_cast<unsigned>(random() % 5 + 1);
    const auto which = static_cast<std::size_t>(random() % 8);
    // Indexed apart from the choice of list: GCC 12 with -fsanitize=address,undefined read a
    // list chosen by ?: and indexed at once from the wrong place, which varied with the addresses.
    const char* const item = russian ? kRussian[which] : kLatin[which];
    char line[96];
    std::snprintf(line, sizeof line, "%s %u x %u.%02u\r\n", item, count, rubles, kopecks);
    text += line;
  }
  text += russian ? "ИТОГО: " : "TOTAL: ";
  text += std::to_string(random() % 5000) + "\r\n";
  return text;
}

// About `size` bytes of a receipt from one of many shops: the words of fiscal receipts (header,
// cashier, goods of many kinds, sums, taxes, payment, the fiscal lines), capitals and small
// letters as registers print them. Richer than Receipt, for judging code pages on short slices.
inline std::string VariedReceipt(unsigned seed, std::size_t size) {
  static const char* const kShops[] = {"ООО \"Ромашка\"", "ИП Сидоренко А.В.", "АО \"Торговый дом Восток\"",
                                       "Магазин \"Продукты у дома\"", "Аптека \"Здоровье\"", "ООО \"Стройматериалы\"",
                                       "Кафе \"Уют\"", "АЗС N 17"};
  static const char* const kStreets[] = {"г. Москва, ул. Ленина, д. 5", "г. Казань, пр. Победы, 112",
                                         "г. Тверь, ул. Советская, 31", "г. Омск, ул. Мира, д. 7, стр. 2",
                                         "г. Самара, Московское ш., 18"};
  static const char* const kCashiers[] = {"Кассир: Иванова Е.П.", "Кассир Петров С.", "Продавец: Кузнецова О.",
                                          "Оператор: Смирнов Д.А."};
  static const char* const kGoods[] = {
      "Молоко пастеризованное 2,5%", "Хлеб пшеничный нарезной", "Сыр Гауда 45%", "Колбаса докторская",
      "Яйцо куриное С1 10шт", "Масло подсолнечное 1л", "Гречка ядрица 900г", "Рис длиннозёрный",
      "Сахар-песок 1кг", "Чай зелёный пакетированный", "Кофе растворимый 95г", "Вода минеральная газ.",
      "Сок яблочный 0,97л", "Шоколад молочный", "Печенье овсяное", "Макароны спагетти",
      "Картофель мытый", "Морковь", "Бананы", "Яблоки Гренни Смит", "Огурцы грунтовые", "Помидоры черри",
      "Курица охлаждённая", "Фарш говяжий", "Пельмени домашние", "Мороженое пломбир", "Сметана 20%",
      "Творог 9%", "Кефир 3,2%", "Йогурт питьевой", "Зубная паста", "Шампунь для волос", "Мыло детское",
      "Порошок стиральный", "Губки для посуды", "Салфетки бумажные", "Пакет-майка", "Батарейки АА",
      "Лампочка светодиодная", "Цемент М500 50кг", "Шпатлёвка финишная", "Саморезы по дереву",
      "Аспирин 500мг", "Бинт стерильный", "Витамины С", "Капли от насморка", "Бензин АИ-95", "Дизельное топливо",
      "Омывающая жидкость", "Кофе капучино", "Блины с творогом", "Борщ", "Суп куриный", "Компот из сухофруктов"};
  static const char* const kPayments[] = {"НАЛИЧНЫМИ", "БЕЗНАЛИЧНЫМИ", "КАРТОЙ МИР", "ЭЛЕКТРОННЫМИ"};
  std::mt19937 random(seed);
  const auto pick = [&](const auto& list) { return std::string(list[random() % std::size(list)]); };
  std::string text = pick(kShops) + "\r\n" + pick(kStreets) + "\r\nКАССОВЫЙ ЧЕК / ПРИХОД\r\n";
  text += "Смена N " + std::to_string(random() % 300 + 1) + "   Чек N " + std::to_string(random() % 9000 + 100) +
          "\r\n" + pick(kCashiers) + "\r\n";
  unsigned total = 0;
  while (text.size() < size) {
    const auto kopecks = static_cast<unsigned>(random() % 100);
    const auto rubles = static_cast<unsigned>(random() % 900 + 15);
    const auto count = static_cast<unsigned>(random() % 3 + 1);
    const std::string item = pick(kGoods);
    char line[160];
    std::snprintf(line, sizeof line, "%s\r\n  %u x %u.%02u = %u.%02u\r\n", item.c_str(), count, rubles, kopecks,
                  count * rubles + count * kopecks / 100, count * kopecks % 100);
    text += line;
    if (random() % 4 == 0) text += "  НДС 20%\r\n";
    total += count * rubles;
  }
  text += "ИТОГ =" + std::to_string(total) + ".00\r\n" + pick(kPayments) + " =" + std::to_string(total) +
          ".00\r\nСУММА НДС 20% =" + std::to_string(total / 6) + ".00\r\nСПАСИБО ЗА ПОКУПКУ!\r\n";
  return text;
}

// The kinds of traffic cash registers send.
enum class Content {
  kRussian,     // a Russian receipt in the page
  kLatin,       // a receipt in Latin letters
  kEscPos,      // a Russian receipt with the printer's ESC/POS codes (start, centre, bold, cut)
  kDigits,      // codes, dates and sums: digits, dots, colons and spaces only
  kShortLines,  // a Russian receipt cut to lines of 20 bytes
  kOneLine,     // one Russian line of 20 bytes, as a register sends item by item
};
inline const char* ContentName(Content content) {
  static const char* const kNames[] = {"russian", "latin", "escpos", "digits", "short", "one-line"};
  return kNames[static_cast<int>(content)];
}
inline bool IsRussian(Content content) { return content != Content::kLatin && content != Content::kDigits; }

// About `size` bytes of one kind of receipt, Russian text in `page`.
inline std::vector<std::uint8_t> ReceiptBytes(Content content, const store::CodePage& page, unsigned seed,
                                              std::size_t size) {
  std::mt19937 random(seed);
  std::string text;
  switch (content) {
    case Content::kRussian:
    case Content::kEscPos:
      text = Receipt(true, seed, size);
      break;
    case Content::kLatin:
      text = Receipt(false, seed, size);
      break;
    case Content::kDigits:
      while (text.size() < size) {
        // Code, day, month, hour, minute, sum: drawn one after another, the last first.
        const unsigned bounds[] = {9999999, 28, 12, 24, 60, 5000, 100};
        unsigned drawn[std::size(bounds)];
        for (std::size_t k = std::size(bounds); k-- > 0;) drawn[k] = static_cast<unsigned>(random() % bounds[k]);
        char line[64];
        std::snprintf(line, sizeof line, "%07u %02u.%02u.2026 %02u:%02u %u.%02u\r\n", drawn[0], drawn[1] + 1,
                      drawn[2] + 1, drawn[3], drawn[4], drawn[5], drawn[6]);
        text += line;
      }
      break;
    case Content::kOneLine: {
      // The second line of a receipt (its first item), cut to 18 bytes and ended.
      const std::string long_text = Receipt(true, seed, 60);
      const std::size_t from = long_text.find("\r\n") + 2;
      std::string line = long_text.substr(from, long_text.find("\r\n", from) - from);
      text = text::Cp1251ToUtf8((text::Utf8ToCp1251(line) + std::string(18, ' ')).substr(0, 18)) + "\r\n";
      break;
    }
    case Content::kShortLines: {
      const std::string long_text = Receipt(true, seed, size);
      std::size_t from = 0;
      while (from < long_text.size()) {
        const std::size_t end = long_text.find("\r\n", from);
        std::string line = long_text.substr(from, end - from);
        line = text::Cp1251ToUtf8(text::Utf8ToCp1251(line).substr(0, 18));
        text += line + "\r\n";
        if (end == std::string::npos) break;
        from = end + 2;
      }
      break;
    }
  }
  std::vector<std::uint8_t> bytes = Encode(text, IsRussian(content) ? page : Page("ASCII"));
  if (content == Content::kEscPos) {
    const std::vector<std::uint8_t> start = {0x1B, '@', 0x1B, 'a', 1}, bold = {0x1B, 'E', 1}, plain = {0x1B, 'E', 0},
                                    cut = {0x1D, 'V', 0};
    const auto first_line = std::find(bytes.begin(), bytes.end(), '\n');
    bytes.insert(first_line + 1, plain.begin(), plain.end());
    bytes.insert(bytes.begin(), start.begin(), start.end());
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(start.size()), bold.begin(), bold.end());
    bytes.insert(bytes.end(), cut.begin(), cut.end());
  }
  return bytes;
}

}  // namespace qor::testing
