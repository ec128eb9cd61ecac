#include <kx_modbus/json_write.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kx::modbus {
namespace {

// Shortest round-trip text for float or double. A bare integer ("1") would read back as a JSON
// integer, so integral values get ".0" unless the text already has an exponent. The exponent is
// written bare: to_chars gives "1e+20" and "1e-07", the shortest text is "1e20" and "1e-7".
template <class F>
void append_shortest(std::string& out, F value) {
  // NaN and infinities have no JSON form, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // 64 bytes is more than the shortest text of any float or double needs, so to_chars always fits
  // and res.ec is not checked.
  std::array<char, 64> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const auto e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    // For example, 3.0 comes out of to_chars as "3" and is written "3.0", while 0.25 stays "0.25".
    if (text.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // This keeps the mantissa and the 'e'; for example, "1.5e+20" gives "1.5e", and the sign is
  // handled next.
  out += text.substr(0, e + 1);
  auto exponent = text.substr(e + 1);
  if (exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  } else if (exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  // to_chars writes at least two exponent digits; the last one is never a dropped zero.
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
}

}  // namespace

// Overlong forms, surrogates and code points above U+10FFFF are no valid sequence.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept {
  // The caller must ensure i < s.size(). The result is 0 for continuation bytes (0x80–0xBF), for
  // the overlong leads 0xC0 and 0xC1, and for 0xF5–0xFF.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // After E0, a second byte below A0 would be an overlong form. After ED, a second byte above 9F
    // would encode a surrogate (D800–DFFF).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // After F0, a second byte below 90 would be an overlong form. After F4, a second byte above 8F
    // would go past U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the text counts as invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the second byte has a narrowed range; the third and fourth bytes are always 80–BF.
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_json_number(std::string& out, double value) {
  append_shortest(out, value);
}

void append_json_float32(std::string& out, float value) {
  append_shortest(out, value);
}

void append_json_integer(std::string& out, std::int64_t value) {
  // 24 bytes holds any int64, whose longest text is 20 characters including the sign.
  std::array<char, 24> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), res.ptr);
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
  std::array<char, 24> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), res.ptr);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(text, i);
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

namespace {

// One element of a "read_tags" reply without its closing brace: {"Float64":12.5
void append_tag_value(std::string& out, const TagValue& v) {
  static constexpr const char* keys[] = {
      "{\"Uint16\":", "{\"Int16\":", "{\"Int32\":", "{\"Float32\":", "{\"Float64\":"};
  // The key is chosen by the variant's index and the value by kind(), so the order of the key
  // strings must match the variant's alternatives.
  out += keys[v.value().index()];
  switch (v.kind()) {
    case TagValue::Kind::Uint16:
      append_json_unsigned(out, std::get<0>(v.value()));
      break;
    case TagValue::Kind::Int16:
      append_json_integer(out, std::get<1>(v.value()));
      break;
    case TagValue::Kind::Int32:
      append_json_integer(out, std::get<2>(v.value()));
      break;
    case TagValue::Kind::Float32:
      append_json_float32(out, std::get<3>(v.value()));
      break;
    case TagValue::Kind::Float64:
      append_json_number(out, std::get<4>(v.value()));
      break;
  }
}

// The values in order; the object of each unread tag (`unread` ascending by index) also carries its cause.
std::string tag_list_to_json(std::span<const TagValue> values, std::span<const UnreadTag> unread) {
  // For example, values {Uint16 1, Int16 -2} with unread {index 1, cause "x"} give
  // [{"Uint16":1},{"Int16":-2,"error":"x"}].
  std::string out = "[";
  auto next_unread = unread.begin();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    append_tag_value(out, values[i]);
    // Only a match moves next_unread forward. An entry that is out of order, duplicated or out of
    // range therefore blocks every unread entry after it.
    if (next_unread != unread.end() && next_unread->index == i) {
      out += ",\"error\":";
      append_json_string(out, next_unread->cause);
      ++next_unread;
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

std::string tag_values_to_json(std::span<const TagValue> values) {
  // The unread span is empty, so no object gets an "error" key.
  return tag_list_to_json(values, {});
}

std::string tag_readings_to_json(const TagReadings& readings) {
  return tag_list_to_json(readings.values, readings.unread);
}

std::string to_json(const TrafficEntry& entry) {
  // The key order is fixed. direction and data pass through string escaping, and the other fields
  // are written as plain unsigned numbers.
  std::string out = "{\"timestamp\":";
  append_json_unsigned(out, entry.timestamp);
  out += ",\"direction\":";
  append_json_string(out, entry.direction);
  out += ",\"function_code\":";
  append_json_unsigned(out, entry.function_code);
  out += ",\"address\":";
  append_json_unsigned(out, entry.address);
  out += ",\"data\":";
  append_json_string(out, entry.data);
  out += ",\"length\":";
  append_json_unsigned(out, entry.length);
  out += '}';
  return out;
}

std::string to_json(const SlaveLogEntry& entry) {
  std::string out = "{\"timestamp\":";
  append_json_unsigned(out, entry.timestamp);
  out += ",\"function_code\":";
  append_json_unsigned(out, entry.function_code);
  out += ",\"address\":";
  append_json_unsigned(out, entry.address);
  out += ",\"quantity\":";
  append_json_unsigned(out, entry.quantity);
  out += ",\"message\":";
  append_json_string(out, entry.message);
  out += '}';
  return out;
}

}  // namespace kx::modbus
