// Register value codec: both directions in every data type and word order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <kx_modbus/codec.hpp>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kx::modbus;
using Regs = std::vector<std::uint16_t>;

// Checks the register value codec in both directions. f64_to_registers turns a double into 1, 2 or
// 4 16-bit registers for a DataType and an Endianness, and registers_to_f64 reads such registers
// back into a double. Table-driven tests pin the widths and names, worked register layouts in all
// three orders of kOrders, decoding of short, long and special inputs, and clamping and rounding
// when encoding. Two randomized tests with fixed seeds then check that values survive a decode and
// re-encode.
constexpr Endianness kOrders[] = {Endianness::Big, Endianness::Little, Endianness::Swapped};

// Lets tests compare doubles by bit pattern, so NaN, -0.0 and infinities are checked exactly;
// plain EXPECT_EQ on doubles would reject NaN == NaN and accept -0.0 == 0.0.
std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

TEST(Codec, WidthsAndNames) {
  struct Case {
    DataType type;
    std::size_t width;
    const char* name;
  };
  // Width is the register count: 16-bit types take one register, int32 and float32 take two, and
  // float64 takes four (8 bytes).
  const Case cases[] = {{DataType::Int16, 1, "int16"},
                        {DataType::Uint16, 1, "uint16"},
                        {DataType::Int32, 2, "int32"},
                        {DataType::Float32, 2, "float32"},
                        {DataType::Float64, 4, "float64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(register_width(c.type), c.width);
    EXPECT_EQ(to_string(c.type), c.name);
    // Encoding zero in each order must give exactly the width, so no word order adds or drops
    // registers.
    for (const auto order : kOrders) EXPECT_EQ(f64_to_registers(0.0, c.type, order).size(), c.width);
  }
  EXPECT_EQ(to_string(Endianness::Big), "big");
  EXPECT_EQ(to_string(Endianness::Little), "little");
  EXPECT_EQ(to_string(Endianness::Swapped), "swapped");
}

// Each row holds in both directions: the value encodes to these registers, and they decode to
// the value (for float32, the single-precision value stored).
TEST(Codec, WorkedExamplesInEveryWordOrder) {
  struct Case {
    const char* what;
    double value;
    // The encode side checks value, but the decode side checks stored, because float32 keeps only
    // single precision: 3.14159 reads back as 3.141590118408203.
    double stored;
    DataType type;
    Regs big, little, swapped;
  };
  // Trace for 0x11223344 (287454020): Big puts the high word first, {0x1122, 0x3344}. Little
  // reverses the words, {0x3344, 0x1122}. Swapped keeps Big's word order but swaps the bytes
  // inside each word, {0x2211, 0x4433}. For float64, Little swaps words within each pair, so Big
  // {A,B,C,D} becomes {B,A,D,C}. One-register types look the same in every order.
  const Case cases[] = {
      {"0x11223344 int32", 287454020, 287454020, DataType::Int32, {0x1122, 0x3344}, {0x3344, 0x1122}, {0x2211, 0x4433}},
      {"-2 int32", -2, -2, DataType::Int32, {0xFFFF, 0xFFFE}, {0xFFFE, 0xFFFF}, {0xFFFF, 0xFEFF}},
      {"3.14159 float32",
       3.14159,
       3.141590118408203,
       DataType::Float32,
       {0x4049, 0x0FD0},
       {0x0FD0, 0x4049},
       {0x4940, 0xD00F}},
      {"1.0 float32", 1.0, 1.0, DataType::Float32, {0x3F80, 0x0000}, {0x0000, 0x3F80}, {0x803F, 0x0000}},
      {"123456.789 float64",
       123456.789,
       123456.789,
       DataType::Float64,
       {0x40FE, 0x240C, 0x9FBE, 0x76C9},
       {0x240C, 0x40FE, 0x76C9, 0x9FBE},
       {0xFE40, 0x0C24, 0xBE9F, 0xC976}},
      {"-300 int16", -300, -300, DataType::Int16, {0xFED4}, {0xFED4}, {0xFED4}},
      {"65236 uint16", 65236, 65236, DataType::Uint16, {0xFED4}, {0xFED4}, {0xFED4}},
      {"0x0102 uint16 is never byte-swapped", 258, 258, DataType::Uint16, {0x0102}, {0x0102}, {0x0102}},
  };
  for (const auto& c : cases) {
    // by_order is indexed in step with kOrders, so kOrders must stay in the order Big, Little,
    // Swapped.
    const Regs* by_order[] = {&c.big, &c.little, &c.swapped};
    for (int i = 0; i < 3; ++i) {
      const auto order = kOrders[i];
      SCOPED_TRACE(std::string(c.what) + " " + std::string(to_string(order)));
      EXPECT_EQ(f64_to_registers(c.value, c.type, order), *by_order[i]);
      EXPECT_EQ(registers_to_f64(*by_order[i], c.type, order), c.stored);
    }
  }
}

TEST(Codec, DecodesEdgeCases) {
  struct Case {
    const char* what;
    Regs regs;
    DataType type;
    Endianness order;
    double expected;  // NaN means "the quiet NaN 0x7FF8000000000000"
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Fewer registers than the width decode to NaN. Extra registers are ignored, so 0x1234 after
  // four float64 words changes nothing. In the last row, swapping the words within each half of
  // {0x0000,0x3FF0,0x0001,0x0000} gives 0x3FF0000000000001.
  const Case cases[] = {
      {"empty as int16", {}, DataType::Int16, Endianness::Big, nan},
      {"empty as float64", {}, DataType::Float64, Endianness::Little, nan},
      {"one register as int32", {0x0001}, DataType::Int32, Endianness::Big, nan},
      {"three registers as float64", {0x3FF0, 0, 0}, DataType::Float64, Endianness::Big, nan},
      {"five registers as float64 use four", {0x3FF0, 0, 0, 0, 0x1234}, DataType::Float64, Endianness::Big, 1.0},
      {"extra registers ignored for uint16", {0x0007, 0xFFFF}, DataType::Uint16, Endianness::Swapped, 7},
      {"8000 as int16", {0x8000}, DataType::Int16, Endianness::Big, -32768},
      {"8000 as uint16", {0x8000}, DataType::Uint16, Endianness::Big, 32768},
      {"int16 under swapped keeps its bytes", {0xFED4}, DataType::Int16, Endianness::Swapped, -300},
      {"int32 minimum", {0x8000, 0x0000}, DataType::Int32, Endianness::Big, -2147483648.0},
      {"int32 maximum little", {0xFFFF, 0x7FFF}, DataType::Int32, Endianness::Little, 2147483647.0},
      {"float32 7F80 0000 is +inf", {0x7F80, 0x0000}, DataType::Float32, Endianness::Big, inf},
      {"float32 FF80 0000 is -inf", {0x0000, 0xFF80}, DataType::Float32, Endianness::Little, -inf},
      {"float32 7FC0 0000 is NaN", {0x7FC0, 0x0000}, DataType::Float32, Endianness::Big, nan},
      {"float32 smallest subnormal widened exactly", {0x0000, 0x0001}, DataType::Float32, Endianness::Big, 0x1p-149},
      {"float64 little swaps words within each half",
       {0x0000, 0x3FF0, 0x0001, 0x0000},
       DataType::Float64,
       Endianness::Little,
       std::bit_cast<double>(std::uint64_t{0x3FF0000000000001})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double got = registers_to_f64(c.regs, c.type, c.order);
    // A NaN expectation accepts any NaN, but a too-short input must give exactly the quiet NaN
    // pattern; a float32 NaN read from full input only has to be NaN.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
      if (c.regs.size() < register_width(c.type)) {
        EXPECT_EQ(bits(got), 0x7FF8000000000000u);
      }
    } else {
      EXPECT_EQ(bits(got), bits(c.expected)) << got;
    }
  }
}

TEST(Codec, EncodesEdgeCases) {
  struct Case {
    const char* what;
    double value;
    DataType type;
    Endianness order;
    Regs expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double flt_max = std::numeric_limits<float>::max();
  // Integer targets clamp to their range, truncate toward zero (-2.9 gives -2, 0xFFFE) and map NaN
  // to 0. Float32 overflows to infinity. The value 0x1.ffffffp127 lies exactly halfway between
  // FLT_MAX and 2^128, so ties-to-even gives infinity, while anything below it gives FLT_MAX. In
  // the same way, 1 + 2^-24 ties back to 1.0. -0.0 under Swapped turns the high word 0x8000 into
  // 0x0080.
  const Case cases[] = {
      {"40000 as int16 clamps", 40000, DataType::Int16, Endianness::Big, {0x7FFF}},
      {"-40000 as int16 clamps", -40000, DataType::Int16, Endianness::Big, {0x8000}},
      {"NaN as int16", nan, DataType::Int16, Endianness::Big, {0x0000}},
      {"-2.9 as int16 truncates", -2.9, DataType::Int16, Endianness::Big, {0xFFFE}},
      {"-1 as uint16", -1, DataType::Uint16, Endianness::Big, {0x0000}},
      {"65535.9 as uint16", 65535.9, DataType::Uint16, Endianness::Big, {0xFFFF}},
      {"1e9 as uint16", 1e9, DataType::Uint16, Endianness::Big, {0xFFFF}},
      {"2.9 as uint16 truncates", 2.9, DataType::Uint16, Endianness::Swapped, {0x0002}},
      {"-inf as uint16", -inf, DataType::Uint16, Endianness::Big, {0x0000}},
      {"3e9 as int32", 3e9, DataType::Int32, Endianness::Big, {0x7FFF, 0xFFFF}},
      {"-3e9 as int32", -3e9, DataType::Int32, Endianness::Big, {0x8000, 0x0000}},
      {"NaN as int32", nan, DataType::Int32, Endianness::Big, {0x0000, 0x0000}},
      {"+inf as int32 little", inf, DataType::Int32, Endianness::Little, {0xFFFF, 0x7FFF}},
      {"1e39 as float32", 1e39, DataType::Float32, Endianness::Big, {0x7F80, 0x0000}},
      {"-1e39 as float32 swapped", -1e39, DataType::Float32, Endianness::Swapped, {0x80FF, 0x0000}},
      {"FLT_MAX itself", flt_max, DataType::Float32, Endianness::Big, {0x7F7F, 0xFFFF}},
      {"just above FLT_MAX rounds down",
       std::nextafter(0x1.ffffffp127, 0.0),
       DataType::Float32,
       Endianness::Big,
       {0x7F7F, 0xFFFF}},
      {"half an ulp above FLT_MAX ties to infinity",
       0x1.ffffffp127,
       DataType::Float32,
       Endianness::Big,
       {0x7F80, 0x0000}},
      {"NaN as float32", nan, DataType::Float32, Endianness::Big, {0x7FC0, 0x0000}},
      {"float32 rounds ties to even", 1.0 + 0x1p-24, DataType::Float32, Endianness::Big, {0x3F80, 0x0000}},
      {"-0.0 as float64 keeps its sign", -0.0, DataType::Float64, Endianness::Swapped, {0x0080, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f64_to_registers(c.value, c.type, c.order), c.expected);
  }
}

// Decoding an encoded float64 must give back the same 64 bits, NaN payloads and signs included.
TEST(Codec, Float64RoundTripsEveryBitPatternInEveryOrder) {
  // A fixed seed makes a failing pattern repeat from run to run. The listed patterns add zero,
  // -0.0, both infinities, a signalling NaN, an all-ones NaN and the smallest subnormal.
  std::mt19937_64 rng(20240601);
  std::vector<std::uint64_t> patterns = {0,
                                         0x8000000000000000u,
                                         0x7FF0000000000000u,
                                         0xFFF0000000000000u,
                                         0x7FF0000000000001u,  // signalling NaN
                                         0xFFFFFFFFFFFFFFFFu,
                                         0x0000000000000001u};
  for (int i = 0; i < 100000; ++i) patterns.push_back(rng());
  for (const auto order : kOrders) {
    SCOPED_TRACE(std::string(to_string(order)));
    for (const auto p : patterns) {
      const auto regs = f64_to_registers(std::bit_cast<double>(p), DataType::Float64, order);
      const auto back = bits(registers_to_f64(regs, DataType::Float64, order));
      // Stops at the first mismatch in each order to keep the output short; ADD_FAILURE still
      // fails the test.
      if (back != p) {
        ADD_FAILURE() << std::hex << p << " came back as " << back;
        break;
      }
    }
  }
}

// Every int32 and float32 register pair decodes and re-encodes to the same registers (NaN
// payloads aside, which widening and narrowing may quiet).
TEST(Codec, ThirtyTwoBitRegistersRoundTripInEveryOrder) {
  std::mt19937 rng(7);
  for (const auto order : kOrders) {
    SCOPED_TRACE(std::string(to_string(order)));
    for (int i = 0; i < 20000; ++i) {
      const Regs regs = {static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng())};
      // Any two words form a valid int32, which a double holds exactly, so every pair must come
      // back unchanged.
      EXPECT_EQ(f64_to_registers(registers_to_f64(regs, DataType::Int32, order), DataType::Int32, order), regs);
      const double f = registers_to_f64(regs, DataType::Float32, order);
      // NaN pairs are skipped because widening to double and narrowing back may quiet the payload
      // and so change the registers.
      if (!std::isnan(f)) {
        EXPECT_EQ(f64_to_registers(f, DataType::Float32, order), regs);
      }
    }
  }
}

}  // namespace
