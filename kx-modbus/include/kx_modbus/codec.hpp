#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kx_modbus/data_type.hpp"

namespace kx::modbus {

/// Decodes the first `register_width(type)` registers into a double; fewer registers give NaN.
/// Integer results are exact. Pure, allocates nothing, callable from any thread.
double registers_to_f64(std::span<const std::uint16_t> regs, DataType type, Endianness order) noexcept;

/// Encodes `value` into exactly `register_width(type)` registers. Integer types clamp, then truncate
/// toward zero (NaN gives 0); float32 rounds to nearest even (overflow gives an infinity); float64
/// keeps all 64 bits. Pure, callable from any thread.
std::vector<std::uint16_t> f64_to_registers(double value, DataType type, Endianness order);

/// Rounds to the nearest float, ties to even; a finite value beyond the float range becomes an
/// infinity of its sign (a plain cast would be undefined there). NaN stays NaN. Pure.
float round_to_float32(double value) noexcept;

}  // namespace kx::modbus
