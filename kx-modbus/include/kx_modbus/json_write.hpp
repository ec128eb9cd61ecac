#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kx_modbus/records.hpp"

namespace kx::modbus {

// Compact JSON text of the records that reach the interface. Pure and thread-safe.

/// [{"Float64":12.5},{"Int16":-5}]: one one-member object per value, in order.
std::string tag_values_to_json(std::span<const TagValue> values);
/// The reply of "read_tags": as `tag_values_to_json` of the values, and each unread tag's object also carries its
/// cause: [{"Float64":1.0},{"Float64":null,"error":"IllegalDataAddress"}].
std::string tag_readings_to_json(const TagReadings& readings);
/// {"timestamp":…,"direction":…,"function_code":…,"address":…,"data":…,"length":…}
std::string to_json(const TrafficEntry& entry);
/// {"timestamp":…,"function_code":…,"address":…,"quantity":…,"message":…}
std::string to_json(const SlaveLogEntry& entry);

/// The shortest decimal text that reads back as the same double; integral values keep a ".0"
/// ("1.0"); NaN and infinities are written as null.
void append_json_number(std::string& out, double value);
/// As `append_json_number`, shortest for single precision (0.1f is written 0.1).
void append_json_float32(std::string& out, float value);
void append_json_integer(std::string& out, std::int64_t value);
void append_json_unsigned(std::string& out, std::uint64_t value);
/// Whether `text` is well-formed UTF-8 throughout (no overlong form, surrogate or code point past U+10FFFF): the
/// one rule `append_json_string` keeps and every other check of outside text uses.
bool is_valid_utf8(std::string_view text) noexcept;
/// Bytes of the well-formed UTF-8 sequence that starts at `text[at]` (by `is_valid_utf8`'s rule), or 0 when none
/// does; `at` must be below `text.size()`.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;
/// A quoted JSON string with the standard escapes; control characters as \u00XX, and bytes that
/// are not valid UTF-8 as \ufffd, so the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kx::modbus
