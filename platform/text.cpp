/*
 * Converts text between UTF-8, Windows-1251 and UTF-16LE, one character at a time. NextCodePoint
 * does the decoding of UTF-8 and reports damage byte by byte, and its callers decide what a
 * damaged byte becomes: a question mark, an escape, a lone surrogate or itself. AppendUtf8 is the
 * usual way back to UTF-8. The table from characters to bytes is built from kHigh on first use and
 * only read afterwards; nothing else is shared between calls.
 */
#include "platform/text.h"

#include <array>
#include <unordered_map>

namespace qor::text {
namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Inverts kHigh once, on the first call; initialization of a local static is thread-safe. The map
// is never freed, so it can still be used while other static objects are being destroyed. U+20AC
// stands at index 8 of kHigh, so it maps to 0x88.
const std::unordered_map<char32_t, std::uint8_t>& ReverseHigh() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<char32_t, std::uint8_t>;
    for (std::size_t i = 0; i < kHigh.size(); ++i) (*m)[kHigh[i]] = static_cast<std::uint8_t>(0x80 + i);
    return m;
  }();
  return *map;
}

}  // namespace

char32_t Cp1251ToUnicode(std::uint8_t byte) {
  if (byte < 0x80) return byte;
  // The upper 64 bytes follow Unicode order, so an offset is enough: 0xE6 gives 0x0410 + 0x26 =
  // U+0436. UnicodeToCp1251 undoes the same sum.
  if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
  return kHigh[byte - 0x80];
}

std::optional<std::uint8_t> UnicodeToCp1251(char32_t ch) {
  if (ch < 0x80) return static_cast<std::uint8_t>(ch);
  if (ch >= 0x0410 && ch <= 0x044F) return static_cast<std::uint8_t>(0xC0 + (ch - 0x0410));
  const auto& reverse = ReverseHigh();
  if (auto it = reverse.find(ch); it != reverse.end()) return it->second;
  return std::nullopt;
}

// Surrogates and values above U+10FFFF have no UTF-8 form and are written as U+FFFD, so the output
// stays valid. Each further byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

// `pos` must be below s.size(), since the first byte is read unchecked. It moves on every path, by
// the whole sequence or by one byte when malformed, so loops over a string end. D0 96 gives 0x10
// from the lead, then (0x10 << 6) | 0x16 = U+0416.
char32_t NextCodePoint(std::string_view s, std::size_t& pos, bool* malformed) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto bad = [&] {
    ++pos;
    if (malformed) *malformed = true;
    return char32_t{0xFFFD};
  };
  if (malformed) *malformed = false;
  const unsigned char lead = byte(pos);
  int extra = 0;
  char32_t ch = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, ch = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, ch = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, ch = lead & 0x07, min = 0x10000;
  } else {
    return bad();
  }
  for (int i = 1; i <= extra; ++i) {
    // A failure skips the lead alone, so the bytes after it are tried afresh: in E2 82 41 the
    // first two are reported one by one, and the "A" survives.
    if (pos + i >= s.size() || (byte(pos + i) & 0xC0) != 0x80) return bad();
    ch = (ch << 6) | (byte(pos + i) & 0x3F);
  }
  // `min` is the smallest value that needs this length, which rejects overlong forms: C0 80
  // decodes to 0, below 0x80. Encoded surrogates are refused too, so ED A0 80 counts as three
  // malformed bytes.
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return bad();
  pos += extra + 1;
  return ch;
}

bool IsValidUtf8(std::string_view s) {
  bool malformed = false;
  for (std::size_t pos = 0; pos < s.size() && !malformed;) NextCodePoint(s, pos, &malformed);
  return !malformed;
}

std::string Printable(std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    bool malformed = false;
    const char32_t ch = NextCodePoint(utf8, pos, &malformed);
    // A control character here is a single byte equal to its code, and a malformed step covers one
    // byte, so the byte at `start` is all there is to show in both cases.
    if (malformed || ch < 0x20 || ch == 0x7F) {
      const auto byte = static_cast<unsigned char>(utf8[start]);
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else if (ch >= 0x80 && ch <= 0x9F) {
      out += {'\\', 'u', '0', '0', kHex[ch >> 4], kHex[ch & 15]};
    } else {
      out.append(utf8.substr(start, pos - start));
    }
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  // Twice the size is enough for Cyrillic; the few characters that take three bytes, such as
  // U+20AC, may make the string grow.
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendUtf8(out, Cp1251ToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    bool malformed = false;
    const char32_t ch = NextCodePoint(utf8, pos, &malformed);
    const auto byte = malformed ? std::nullopt : UnicodeToCp1251(ch);
    out.push_back(byte ? static_cast<char>(*byte) : '?');
  }
  return out;
}

std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  // No input byte yields more than two output bytes (ASCII one to two, a four-byte sequence to
  // four), so the reserved space is never exceeded.
  out.reserve(utf8.size() * 2);
  const auto unit = [&](char32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    bool malformed = false;
    const char32_t ch = NextCodePoint(utf8, pos, &malformed);
    if (malformed) {
      // A byte that is not UTF-8 is kept as an unpaired low surrogate, which gives it back.
      unit(0xDC00 + static_cast<std::uint8_t>(utf8[start]));
    } else if (ch >= 0x10000) {
      // The 20 bits left after subtracting 0x10000 are split in two: U+1F600 leaves 0xF600, whose
      // upper part 0x3D gives D83D and lower part 0x200 gives DE00.
      unit(0xD800 + ((ch - 0x10000) >> 10));
      unit(0xDC00 + ((ch - 0x10000) & 0x3FF));
    } else {
      unit(ch);
    }
  }
  return out;
}

namespace {
constexpr char32_t kEscapedByteFirst = 0xDC80, kEscapedByteLast = 0xDCFF;

std::string Utf16LeDecoded(const std::uint8_t* data, std::size_t size, bool keep_surrogates) {
  std::string out;
  out.reserve(size);
  // An odd byte at the end is half a unit and is dropped.
  const std::size_t units = size / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    // Pairs are joined before lone surrogates are considered, because the low half of a real pair
    // may lie in DC80..DCFF and would otherwise be taken for an escaped byte.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (u >= kEscapedByteFirst && u <= kEscapedByteLast) {
      out.push_back(static_cast<char>(u - 0xDC00));  // a byte that was not UTF-8
      continue;
    }
    if (keep_surrogates && u >= 0xD800 && u <= 0xDFFF) {
      // Written by hand because AppendUtf8 would replace the surrogate: D800 becomes ED A0 80.
      // Utf8ToUtf16Le would turn those three bytes into three units, not back into one.
      out += {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
              static_cast<char>(0x80 | (u & 0x3F))};
      continue;
    }
    AppendUtf8(out, u);  // any other lone surrogate becomes U+FFFD there
  }
  return out;
}

}  // namespace

std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t size) { return Utf16LeDecoded(data, size, false); }

std::string Utf16LeToUtf8KeepingSurrogates(const std::uint8_t* data, std::size_t size) {
  return Utf16LeDecoded(data, size, true);
}

std::optional<char16_t> KeptSurrogateAt(std::string_view text, std::size_t pos) {
  if (pos + 3 > text.size() || static_cast<unsigned char>(text[pos]) != 0xED) return std::nullopt;
  const auto b1 = static_cast<unsigned char>(text[pos + 1]), b2 = static_cast<unsigned char>(text[pos + 2]);
  // After ED, a second byte of 80..9F belongs to ordinary characters up to U+D7FF; only A0..BF
  // means a surrogate. ED A0 80 gives 0xD000 | 0x800 | 0 = D800.
  if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return std::nullopt;
  return static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

std::string FoldCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (const auto byte = static_cast<unsigned char>(utf8[pos]); byte < 0x80) {  // ASCII, most names
      out.push_back(static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    bool malformed = false;
    char32_t ch = NextCodePoint(utf8, pos, &malformed);
    if (malformed) {  // keep malformed bytes as they are, so distinct names stay distinct
      out.append(utf8.substr(start, pos - start));
      continue;
    }
    if (ch >= 'a' && ch <= 'z') {
      ch -= 0x20;
    } else if ((ch >= 0xE0 && ch <= 0xFE && ch != 0xF7) || (ch >= 0x0430 && ch <= 0x044F)) {
      // U+00F7 is left out because it is the division sign, and 0x20 below it lies the
      // multiplication sign. U+00FF is left out too, as U+00DF is not its capital. The capital of
      // U+0430 is U+0410.
      ch -= 0x20;
    } else if (ch >= 0x0450 && ch <= 0x045F) {
      ch -= 0x50;
    }
    AppendUtf8(out, ch);
  }
  return out;
}

#ifdef _WIN32
std::wstring Wide(std::string_view utf8) {
  const std::vector<std::uint8_t> bytes = Utf8ToUtf16Le(utf8);
  std::wstring out(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Joins the low and high byte of each unit, so the result does not depend on the machine's
    // byte order.
    out[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return out;
}

// `length` counts UTF-16 units, not bytes, and the text needs no terminator; a terminator that is
// counted would be converted as well.
std::string Narrow(const wchar_t* text, std::size_t length) {
  std::vector<std::uint8_t> bytes(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return Utf16LeToUtf8(bytes.data(), bytes.size());
}
#endif

}  // namespace qor::text
