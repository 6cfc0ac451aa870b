/*
 * Makes Windows-1251 bytes and table cells readable where a character has no glyph, and writes
 * bytes as hexadecimal. One test on Unicode code points decides, for running text and for cells
 * alike, which characters give way to their code.
 */
#include "ui/legible_text.h"

#include <QList>

#include "platform/text.h"

namespace qor::ui {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void PutHex(QString& out, std::uint8_t b) {
  out += QLatin1Char(kDigits[b >> 4]);
  out += QLatin1Char(kDigits[b & 15]);
}

}  // namespace

bool IsInvisible(char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0xA0 || ch == 0xAD; }

QString LegibleText(std::span<const std::uint8_t> cp1251) {
  QString out;
  out.reserve(static_cast<qsizetype>(cp1251.size()));
  for (const std::uint8_t b : cp1251) {
    // The test needs the decoded character: byte 0x80 is the letter U+0402 in this page, while
    // code point 0x80 is a control character.
    const char32_t ch = text::Cp1251ToUnicode(b);
    if (IsInvisible(ch)) {
      out += QChar(0x2039);
      PutHex(out, b);
      out += QChar(0x203A);
    } else {
      out += QChar(static_cast<char16_t>(ch));  // every Windows-1251 character is in the BMP
    }
  }
  return out;
}

QString CellCode(const QString& text) {
  // Counted in code points, so a surrogate pair is one character; an empty or longer text gives an
  // empty result.
  const QList<uint> chars = text.toUcs4();
  if (chars.size() != 1 || !IsInvisible(chars.front())) return {};
  return QStringLiteral("%1").arg(chars.front(), 2, 16, QLatin1Char('0')).toUpper();
}

QString HexByte(std::uint8_t byte) {
  QString out;
  PutHex(out, byte);
  return out;
}

QString HexText(std::span<const std::uint8_t> bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size() * 3));
  for (const std::uint8_t b : bytes) {
    if (!out.isEmpty()) out += QLatin1Char(' ');
    PutHex(out, b);
  }
  return out;
}

QColor MutedText() { return QColor(112, 112, 112); }

}  // namespace qor::ui
