// The texts that stand for record codes in the port tree, and the text-to-integer conversion the
// tree's numbers go through. Texts are UTF-8; comparisons are exact and case-sensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::store {

inline constexpr std::string_view kCameraGroup = "Камера";
inline constexpr std::string_view kTableGroup = "Таблица";
inline constexpr std::string_view kParamsGroup = "Параметры";
inline constexpr std::string_view kOverlayGroup = "'Врезка' в изображение";

inline constexpr std::string_view kParityNone = "нет";
inline constexpr std::string_view kParityOdd = "нечет.";
inline constexpr std::string_view kParityEven = "чет.";

inline constexpr std::string_view kOverlayTexts[] = {"нет", "левый-верхний", "левый-нижний", "правый-верхний",
                                                     "правый-нижний"};
inline constexpr std::string_view kStopBitsTexts[] = {"1", "1.5", "2"};
inline constexpr std::int32_t kBaudRates[] = {1200, 2400, 4800, 9600, 19200};

// Code -> text, with the fallbacks of the tree: parity "чет." for any code but 0 and 1, stop bits
// "1.5" for any code but 0 and 2, baud "9600" for a rate not offered.
std::string_view ParityText(std::int32_t code);
std::string_view StopBitsText(std::int32_t code);
std::string BaudText(std::int32_t baud);
// Whether the port's parameters offer `baud` (the rates of kBaudRates).
bool IsOfferedBaud(std::int32_t baud);
// Nothing for a code outside 0..4.
std::optional<std::string_view> OverlayText(std::int32_t code);

// Text -> code; nothing for a text outside the table.
std::optional<std::int32_t> ParityCode(std::string_view text);
std::optional<std::int32_t> StopBitsCode(std::string_view text);
std::optional<std::int32_t> OverlayCode(std::string_view text);

// Plain decimal with an optional sign, within the 32-bit range; nothing for anything else
// (blanks, hexadecimal forms and the empty text included).
std::optional<std::int32_t> StrToInt(std::string_view text);

}  // namespace qor::store
