#include <kx_modbus/codec.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kx::modbus {
namespace {

constexpr std::uint16_t swap16(std::uint16_t v) noexcept {
  return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}

// The 32-bit quantity held by two registers in the given word order.
constexpr std::uint32_t join32(std::uint16_t r0, std::uint16_t r1, Endianness order) noexcept {
  switch (order) {
    case Endianness::Little:
      return (std::uint32_t{r1} << 16) | r0;
    case Endianness::Swapped:
      return (std::uint32_t{swap16(r0)} << 16) | swap16(r1);
    case Endianness::Big:
      break;
  }
  return (std::uint32_t{r0} << 16) | r1;
}

// Inverse of join32: the two registers of v, in transmission order.
void split32(std::uint32_t v, Endianness order, std::uint16_t* out) noexcept {
  const auto hi = static_cast<std::uint16_t>(v >> 16);
  const auto lo = static_cast<std::uint16_t>(v & 0xFFFF);
  switch (order) {
    case Endianness::Big:
      out[0] = hi;
      out[1] = lo;
      return;
    case Endianness::Little:
      out[0] = lo;
      out[1] = hi;
      return;
    case Endianness::Swapped:
      out[0] = swap16(hi);
      out[1] = swap16(lo);
      return;
  }
}

// Clamp, then truncate toward zero; NaN gives 0. Clamping first keeps the cast defined.
template <class Int>
Int clamp_truncate(double x) noexcept {
  if (std::isnan(x)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<Int>::min());
  const double hi = static_cast<double>(std::numeric_limits<Int>::max());
  return static_cast<Int>(std::trunc(std::clamp(x, lo, hi)));
}

}  // namespace

// A plain cast of a finite double beyond the float range is undefined behaviour, so that range is
// handled here: everything from FLT_MAX up to half an ulp above it rounds down to FLT_MAX, the rest
// (the tie included, since FLT_MAX has an odd significand) to infinity.
float round_to_float32(double x) noexcept {
  constexpr double max = std::numeric_limits<float>::max();
  constexpr double overflow = 0x1.ffffffp127;  // FLT_MAX + half an ulp
  if (std::isfinite(x) && std::fabs(x) > max) {
    const float mag =
        std::fabs(x) >= overflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return std::signbit(x) ? -mag : mag;
  }
  return static_cast<float>(x);
}

double registers_to_f64(std::span<const std::uint16_t> regs, DataType type, Endianness order) noexcept {
  if (regs.size() < register_width(type)) return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  switch (type) {
    case DataType::Int16:
      return static_cast<std::int16_t>(regs[0]);
    case DataType::Uint16:
      return regs[0];
    case DataType::Int32:
      return static_cast<std::int32_t>(join32(regs[0], regs[1], order));
    case DataType::Float32:
      return std::bit_cast<float>(join32(regs[0], regs[1], order));
    case DataType::Float64: {
      const std::uint64_t upper = join32(regs[0], regs[1], order);
      const std::uint64_t lower = join32(regs[2], regs[3], order);
      return std::bit_cast<double>((upper << 32) | lower);
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::vector<std::uint16_t> f64_to_registers(double value, DataType type, Endianness order) {
  std::vector<std::uint16_t> regs(register_width(type));
  switch (type) {
    case DataType::Int16:
      regs[0] = static_cast<std::uint16_t>(clamp_truncate<std::int16_t>(value));
      break;
    case DataType::Uint16:
      regs[0] = clamp_truncate<std::uint16_t>(value);
      break;
    case DataType::Int32:
      split32(static_cast<std::uint32_t>(clamp_truncate<std::int32_t>(value)), order, regs.data());
      break;
    case DataType::Float32:
      split32(std::bit_cast<std::uint32_t>(round_to_float32(value)), order, regs.data());
      break;
    case DataType::Float64: {
      const auto bits = std::bit_cast<std::uint64_t>(value);
      split32(static_cast<std::uint32_t>(bits >> 32), order, regs.data());
      split32(static_cast<std::uint32_t>(bits), order, regs.data() + 2);
      break;
    }
  }
  return regs;
}

}  // namespace kx::modbus
