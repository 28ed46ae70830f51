#pragma once

// JSON text as the tool writes it: every string valid UTF-8 (a byte that
// does not begin or continue a well-formed sequence becomes U+FFFD), every
// control character escaped.

#include <cstdint>
#include <optional>
#include <string>

namespace quilm {
namespace tool {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
inline std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

inline bool isValidUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The text with every byte that is not part of a well-formed sequence
// replaced by U+FFFD.
inline std::string validUtf8(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

inline std::string hexBytes(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += DIGITS[c >> 4];
    out += DIGITS[c & 0xF];
  }
  return out;
}

inline void appendJsonString(std::string& out, const std::string& text) {
  static const char DIGITS[] = "0123456789abcdef";
  const std::string utf8 = validUtf8(text);
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += DIGITS[c >> 4];
          out += DIGITS[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

inline std::string jsonString(const std::string& text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

inline std::string jsonBool(bool value) { return value ? "true" : "false"; }

// A number, or null when unknown (a byte-sized one as a number too).
template <typename T>
std::string jsonOptional(const std::optional<T>& value) {
  return value ? std::to_string(+*value) : std::string("null");
}

}  // namespace tool
}  // namespace quilm
