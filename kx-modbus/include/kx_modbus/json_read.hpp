#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx_modbus/config.hpp"
#include "kx_modbus/data_type.hpp"
#include "kx_modbus/error.hpp"

namespace kx::modbus {

// Readers of command arguments. Each takes a parsed JSON value read-only and gives the value or one
// message text such as "missing field `ip`" or "invalid type: floating point `502.0`, expected u16".
// Records are read from an object by exact key (unknown keys skipped, a field given twice is an
// error) or from an array by position in field order. The first error rejects the whole value.
// Pure and thread-safe.

/// The deepest nesting of arrays and objects that `parse_json_text` accepts by default. Far beyond anything the page
/// sends, and far below what would exhaust a thread's stack in the recursive walks over a parsed value (copy,
/// comparison, writing it out).
inline constexpr std::size_t max_json_depth = 256;

/// Why `parse_json_text` refused a text.
enum class JsonTextError {
  invalid,   ///< not one JSON value (syntax, trailing text)
  too_deep,  ///< arrays and objects nested deeper than the limit
};

/// Parses a JSON text from outside (the page's calls) for these readers, in one pass: as nlohmann::json::parse,
/// except that it never holds a value nested deeper than `max_depth` (the parse stops at the first level beyond it),
/// and that an integer written beyond the 64-bit range keeps the text it was written with. An integer field then
/// refuses it as written ("invalid value: integer `18446744073709551616`, expected u64"), where the plain parser
/// would have made a double of it; a floating-point field takes its nearest double.
Expected<nlohmann::json, JsonTextError> parse_json_text(std::string_view text, std::size_t max_depth = max_json_depth);
/// Turns every integer that `parse_json_text` kept as written into the double the plain parser gives, for a
/// value that is passed on rather than read here.
void integer_texts_to_numbers(nlohmann::json& value);

Expected<ModbusConfig, std::string> read_modbus_config(const nlohmann::json& j);
Expected<ModbusTag, std::string> read_modbus_tag(const nlohmann::json& j);
/// A JSON array of tags, in order; the first bad element rejects the whole list.
Expected<std::vector<ModbusTag>, std::string> read_modbus_tags(const nlohmann::json& j);
Expected<SlaveConfig, std::string> read_slave_config(const nlohmann::json& j);
Expected<SimRegisterDef, std::string> read_sim_register_def(const nlohmann::json& j);
Expected<SimDeviceProfile, std::string> read_sim_device_profile(const nlohmann::json& j);

/// A name as a string ("little") or as a one-member object with a null value ({"little": null}).
Expected<DataType, std::string> read_data_type(const nlohmann::json& j);
Expected<Endianness, std::string> read_endianness(const nlohmann::json& j);

/// Integers must be written as JSON integers (502.0 and 5e2 are refused) within the type's range.
Expected<std::uint8_t, std::string> read_u8(const nlohmann::json& j);
Expected<std::uint16_t, std::string> read_u16(const nlohmann::json& j);
Expected<std::uint64_t, std::string> read_u64(const nlohmann::json& j);
/// Any JSON number; integers are converted to the nearest double.
Expected<double, std::string> read_f64(const nlohmann::json& j);
Expected<bool, std::string> read_bool(const nlohmann::json& j);
Expected<std::string, std::string> read_string(const nlohmann::json& j);
/// A string, or null for absent.
Expected<std::optional<std::string>, std::string> read_optional_string(const nlohmann::json& j);

}  // namespace kx::modbus
