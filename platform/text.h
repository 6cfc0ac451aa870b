// Text conversions at the edges where a byte is visible: Windows-1251 (grid cells, table files)
// and the UTF-16LE form in which the registry keeps string data. Everything else is UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::text {

// Every byte 0..255 has a character: 0x98, which the code page leaves unassigned, maps to U+0098,
// as Windows does, so a table survives being shown and taken back.
char32_t Cp1251ToUnicode(std::uint8_t byte);
// The byte for a character, or nothing when Windows-1251 has no form for it.
std::optional<std::uint8_t> UnicodeToCp1251(char32_t ch);

std::string Cp1251ToUtf8(std::string_view bytes);
// A character without a Windows-1251 form gives "?", and so does each byte of malformed UTF-8.
std::string Utf8ToCp1251(std::string_view utf8);

// Decodes one UTF-8 sequence at `pos` and advances it; malformed input gives U+FFFD, skips one
// byte and sets `*malformed` (when given).
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos, bool* malformed = nullptr);
void AppendUtf8(std::string& out, char32_t ch);
bool IsValidUtf8(std::string_view s);
// `utf8` fit for a terminal: control characters as "\x1b" (C1 ones as "\u009b"), and each byte of
// malformed UTF-8 as "\xff", so that nothing a file holds can move the cursor, retitle the
// window or hide what follows. The rest stays as it is.
std::string Printable(std::string_view utf8);

// UTF-16LE without terminator. Any byte string survives the round trip: a byte of malformed UTF-8
// (0x80..0xFF) becomes the unpaired surrogate U+DC80..U+DCFF and decodes back to that byte; other
// unpaired surrogates decode to U+FFFD.
std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t size);
// The same, but another unpaired surrogate keeps the three bytes it would take in UTF-8 (as WTF-8
// has it), bytes that no UTF-8 text holds: texts that differ in such a surrogate stay apart, and
// Printable shows its bytes. For text that is only shown and compared (a port name from the
// registry), never written back as UTF-16.
std::string Utf16LeToUtf8KeepingSurrogates(const std::uint8_t* data, std::size_t size);
// The unpaired surrogate that Utf16LeToUtf8KeepingSurrogates kept at `pos` of `text`, if one is.
std::optional<char16_t> KeptSurrogateAt(std::string_view text, std::size_t pos);

#ifdef _WIN32
// The same, for the wide strings of the Windows API (wchar_t is UTF-16 there).
std::wstring Wide(std::string_view utf8);
std::string Narrow(const wchar_t* text, std::size_t length);
#endif

// Case folding for registry names: upper-cases ASCII, Latin-1 and Cyrillic letters, as the
// registry compares names without regard to case.
std::string FoldCase(std::string_view utf8);

}  // namespace qor::text
