/*
 * Maps record codes to the port tree's texts and back. Going to text, parity, stop bits and baud
 * replace an unknown code with a fallback, while the way back accepts exact texts only. A stray
 * code therefore does not survive a round trip: parity 7 becomes "чет." and returns as 2.
 */
#include "store/labels.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace qor::store {

std::string_view ParityText(std::int32_t code) {
  if (code == 0) return kParityNone;
  if (code == 1) return kParityOdd;
  return kParityEven;
}

std::string_view StopBitsText(std::int32_t code) {
  if (code == 0) return kStopBitsTexts[0];
  if (code == 2) return kStopBitsTexts[2];
  return kStopBitsTexts[1];
}

bool IsOfferedBaud(std::int32_t baud) {
  return std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) != std::end(kBaudRates);
}

std::string BaudText(std::int32_t baud) { return IsOfferedBaud(baud) ? std::to_string(baud) : "9600"; }

std::optional<std::string_view> OverlayText(std::int32_t code) {
  // Keeps the index inside the five entries of kOverlayTexts.
  if (code < 0 || code > 4) return std::nullopt;
  return kOverlayTexts[code];
}

std::optional<std::int32_t> ParityCode(std::string_view text) {
  if (text == kParityNone) return 0;
  if (text == kParityEven) return 2;
  if (text == kParityOdd) return 1;
  return std::nullopt;
}

std::optional<std::int32_t> StopBitsCode(std::string_view text) {
  for (std::int32_t code = 0; code < 3; ++code) {
    // The position in the table is the code, so reordering kStopBitsTexts would change what "1.5"
    // (code 1) means.
    if (text == kStopBitsTexts[code]) return code;
  }
  return std::nullopt;
}

std::optional<std::int32_t> OverlayCode(std::string_view text) {
  for (std::int32_t code = 0; code < 5; ++code) {
    if (text == kOverlayTexts[code]) return code;
  }
  return std::nullopt;
}

std::optional<std::int32_t> StrToInt(std::string_view text) {
  bool negative = false;
  // from_chars takes no leading plus, so the sign is removed here.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Without the digit check, from_chars would accept a second minus and "--5" would give 5.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  // 64 bits hold 2147483648, which "-2147483648" needs before negation.
  std::int64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Rejects 64-bit overflow and trailing characters, as in "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace qor::store
