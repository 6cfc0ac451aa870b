// Windows-1251 bytes as text a person can read: a control character, and the invisible no-break
// space and soft hyphen, show as their code in hexadecimal ("‹0D›"), as the table editor's cells
// show them.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <span>

namespace qor::ui {

// Whether a character has no useful glyph of its own.
bool IsInvisible(char32_t ch);

QString LegibleText(std::span<const std::uint8_t> cp1251);

// What a table cell holding `text` shows instead of it: the code in hexadecimal ("11") when the
// text is one character without a useful glyph; empty when the cell shows its text as it is.
QString CellCode(const QString& text);

// The grey of what is shown muted (a code in place of a character, a port without its device):
// 4.95:1 against white, above the 4.5:1 that text on an active item needs.
QColor MutedText();

// "0D": one byte in hexadecimal, upper case.
QString HexByte(std::uint8_t byte);

// "0D 0A 41", upper case, one space between bytes.
QString HexText(std::span<const std::uint8_t> bytes);

}  // namespace qor::ui
