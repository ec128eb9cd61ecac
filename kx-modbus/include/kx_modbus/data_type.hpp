#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx::modbus {

/// How a tag's value is stored in registers. The JSON names are "int16", "uint16", "int32", "float32", "float64".
enum class DataType : std::uint8_t { Int16, Uint16, Int32, Float32, Float64 };

/// Word and byte order of values that span several registers: "big" (AB CD), "little" (CD AB),
/// "swapped" (BA DC). A 64-bit value is two 32-bit halves, upper half first, each laid out this way.
enum class Endianness : std::uint8_t { Big, Little, Swapped };

/// Registers a value of this type takes: 1, 1, 2, 2, 4. Pure.
std::size_t register_width(DataType type) noexcept;

/// The lower-case JSON name. Pure.
std::string_view to_string(DataType type) noexcept;
std::string_view to_string(Endianness order) noexcept;

}  // namespace kx::modbus
