#include "core/text.h"

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/escape.h"

namespace varnok {

namespace {

// Reads one UTF-8 sequence at `i`. Returns its length when it is well formed;
// otherwise the length of its maximal subpart (the lead byte and the
// continuation bytes that were still acceptable, at least 1) with `ok` false.
std::size_t next_sequence(std::string_view s, std::size_t i, bool& ok) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  ok = true;
  if (lead < 0x80) return 1;

  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    ok = false;  // a stray continuation byte, C0, C1 or F5..FF
    return 1;
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k, ++len) {
    const std::size_t at = i + len;
    if (at >= s.size()) {
      ok = false;
      return len;
    }
    const unsigned char c = byte(at);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (c < min || c > max) {
      ok = false;
      return len;
    }
  }
  return len;
}

}  // namespace

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequences.
bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Most text on the wire is ASCII: skip it eight bytes at a time.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    uint8_t lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t tail;
    // The allowed range of the first continuation byte; later ones are 80..BF.
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      tail = 1;
    } else if (lead == 0xE0) {
      tail = 2;
      lo = 0xA0;
    } else if (lead == 0xED) {
      tail = 2;
      hi = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      tail = 2;
    } else if (lead == 0xF0) {
      tail = 3;
      lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      tail = 3;
    } else if (lead == 0xF4) {
      tail = 3;
      hi = 0x8F;
    } else {
      return false;
    }
    if (n - i - 1 < tail) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k <= tail; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += tail + 1;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool ok;
    const std::size_t len = next_sequence(bytes, i, ok);
    if (ok) {
      out.append(bytes.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    i += len;
  }
  return out;
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that
  // straddles the cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

namespace {

// Lays out the shortest round-trip digits from to_chars' scientific form
// ("-1.2345e+07") in plain positional notation.
std::string plain_from_scientific(std::string_view sci) {
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Number of digits in front of the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

template <typename F>
std::string format_float(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return plain_from_scientific(std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
}

}  // namespace

std::string format_f32(float value) { return format_float(value); }

std::string format_f64(double value) { return format_float(value); }

namespace {

// Writes the escape of a control character; false for any other byte.
bool append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default:
      if (c >= 0x20 && c != 0x7f) return false;
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
      out += buffer;
      return true;
  }
}

}  // namespace

// A text between double quotes with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (!append_control_escape(out, static_cast<unsigned char>(c))) {
      out += c;
    }
  }
  out += '"';
  return out;
}

void append_escaping_controls(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F, among them the single-character CSI some terminals obey.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", next);
        out += buffer;
        ++i;
        continue;
      }
    }
    // The three-byte forms of the characters that reorder or break what a
    // reader sees: the bidirectional embeddings, overrides and isolates
    // (U+202A..U+202E, U+2066..U+2069), the marks (U+200E, U+200F) and the
    // line and paragraph separators (U+2028, U+2029). A log line carrying
    // one could show its fields in another order, or as two lines.
    if (c == 0xe2 && i + 2 < text.size()) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      const auto third = static_cast<unsigned char>(text[i + 2]);
      const bool reorders = (second == 0x80 && ((third >= 0xa8 && third <= 0xae) || third == 0x8e || third == 0x8f)) ||
                            (second == 0x81 && third >= 0xa6 && third <= 0xa9);
      if (reorders) {
        const unsigned code = ((c & 0x0fu) << 12) | ((second & 0x3fu) << 6) | (third & 0x3fu);
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
        out += buffer;
        i += 2;
        continue;
      }
    }
    // The Arabic letter mark (U+061C) reorders like the marks above.
    if (c == 0xd8 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9c) {
      out += "\\u{61c}";
      ++i;
      continue;
    }
    if (!append_control_escape(out, c)) out += static_cast<char>(c);
  }
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaping_controls(out, text);
  return out;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace varnok
