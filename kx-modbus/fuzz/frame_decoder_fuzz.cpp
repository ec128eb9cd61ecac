// Arbitrary bytes into the request and response decoders: no crash, no sanitizer report, and every frame that
// decodes keeps the decoders' promises (consumed bytes within the input; known requests re-encode to the same
// bytes, but for the padding bits of a coil list, and but for a refused request).
#include "protocol/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

using namespace kx::modbus::protocol;

namespace {

// A request for the response decoder to check against, chosen by the first input byte.
Request pick_request(std::uint8_t selector, std::uint16_t quantity) {
  switch (selector % 9) {
    case 0:
      return ReadCoilsRequest{0, quantity};
    case 1:
      return ReadDiscreteInputsRequest{0, quantity};
    case 2:
      return ReadHoldingRegistersRequest{0, quantity};
    case 3:
      return ReadInputRegistersRequest{0, quantity};
    case 4:
      return WriteSingleCoilRequest{1, (quantity & 1) != 0};
    case 5:
      return WriteSingleRegisterRequest{1, quantity};
    case 6:
      return WriteMultipleCoilsRequest{1, Bits(quantity % 64, true)};
    case 7:
      return WriteMultipleRegistersRequest{1, std::vector<std::uint16_t>(quantity % 64, 0x1234)};
    default:
      return OtherFunctionRequest{static_cast<std::uint8_t>(quantity)};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  auto request = decode_request(bytes);
  if (auto* d = std::get_if<Decoded<RequestAdu>>(&request)) {
    if (d->consumed > size) __builtin_trap();
    // A refused request keeps only what its exception answer needs; it re-encodes to nothing it came from.
    if (d->frame.refusal && !std::holds_alternative<WriteMultipleRegistersRequest>(d->frame.request)) __builtin_trap();
    if (!std::holds_alternative<OtherFunctionRequest>(d->frame.request) && !d->frame.refusal) {
      auto again = encode_request(d->frame.transaction_id, d->frame.unit_id, d->frame.request);
      if (!again.has_value() || again->size() != d->consumed) __builtin_trap();
      // The unused high bits of the last coil byte are taken as they come and written as zeros.
      std::size_t padded_byte = d->consumed;
      std::uint8_t used_bits = 0xFF;
      if (const auto* coils = std::get_if<WriteMultipleCoilsRequest>(&d->frame.request);
          coils && coils->values.size() % 8) {
        padded_byte = d->consumed - 1;
        used_bits = static_cast<std::uint8_t>((1U << (coils->values.size() % 8)) - 1);
      }
      for (std::size_t i = 0; i < d->consumed; ++i) {
        const std::uint8_t mask = i == padded_byte ? used_bits : 0xFF;
        if (((*again)[i] & mask) != (bytes[i] & mask)) __builtin_trap();
      }
    }
  }

  if (size >= 3) {
    const auto against = pick_request(data[0], static_cast<std::uint16_t>((data[1] << 8) | data[2]));
    auto response = decode_response(bytes.subspan(3), against);
    if (auto* d = std::get_if<Decoded<ResponseAdu>>(&response)) {
      if (d->consumed > size - 3) __builtin_trap();
      if (const auto* r = std::get_if<Response>(&d->frame.body)) {
        if (function_code(*r) != function_code(against)) __builtin_trap();
      }
    }
  }
  return 0;
}
