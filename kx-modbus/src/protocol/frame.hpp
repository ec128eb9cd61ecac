#pragma once

#include "kx_modbus/error.hpp"
#include "protocol/exception_code.hpp"

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

// Modbus TCP framing without I/O. An ADU is the 7-byte MBAP header followed by the PDU:
//   bytes 0-1 transaction id, 2-3 protocol id (always 0), 4-5 length (counts the unit id and the PDU),
//   byte 6 unit id, byte 7 function code, then the function's data. All 16-bit fields are big-endian.
// Every type here is a plain value; every function is pure and thread-safe.
namespace kx::modbus::protocol {

inline constexpr std::size_t mbap_header_size = 7;
inline constexpr std::size_t max_adu_size = 260;  // 7-byte header + at most 253 bytes of PDU
inline constexpr std::size_t max_pdu_size = 253;
inline constexpr std::size_t max_read_registers = 125;   // 2 + 2 × 125 bytes of PDU
inline constexpr std::size_t max_read_bits = 2000;       // 2 + 250 bytes of PDU
inline constexpr std::size_t max_write_registers = 123;  // 6 + 2 × 123 bytes of PDU
inline constexpr std::size_t max_write_bits = 1976;      // 6 + 247 bytes of PDU

/// The function codes this layer encodes and decodes field by field.
enum class FunctionCode : std::uint8_t {
  ReadCoils = 0x01,
  ReadDiscreteInputs = 0x02,
  ReadHoldingRegisters = 0x03,
  ReadInputRegisters = 0x04,
  WriteSingleCoil = 0x05,
  WriteSingleRegister = 0x06,
  WriteMultipleCoils = 0x0F,
  WriteMultipleRegisters = 0x10,
};

/// Register words of a read reply; up to one full reply is held without a heap allocation.
using RegisterWords = boost::container::small_vector<std::uint16_t, max_read_registers>;
/// Coil or discrete-input states, first address first.
using Bits = std::vector<bool>;

struct ReadCoilsRequest {
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  friend bool operator==(const ReadCoilsRequest&, const ReadCoilsRequest&) = default;
};
struct ReadDiscreteInputsRequest {
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  friend bool operator==(const ReadDiscreteInputsRequest&, const ReadDiscreteInputsRequest&) = default;
};
struct ReadHoldingRegistersRequest {
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  friend bool operator==(const ReadHoldingRegistersRequest&, const ReadHoldingRegistersRequest&) = default;
};
struct ReadInputRegistersRequest {
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  friend bool operator==(const ReadInputRegistersRequest&, const ReadInputRegistersRequest&) = default;
};
struct WriteSingleCoilRequest {
  std::uint16_t address = 0;
  bool value = false;  // 0xFF00 on the wire for on, 0x0000 for off
  friend bool operator==(const WriteSingleCoilRequest&, const WriteSingleCoilRequest&) = default;
};
struct WriteSingleRegisterRequest {
  std::uint16_t address = 0;
  std::uint16_t value = 0;
  friend bool operator==(const WriteSingleRegisterRequest&, const WriteSingleRegisterRequest&) = default;
};
struct WriteMultipleCoilsRequest {
  std::uint16_t address = 0;
  Bits values;  // quantity = values.size()
  friend bool operator==(const WriteMultipleCoilsRequest&, const WriteMultipleCoilsRequest&) = default;
};
struct WriteMultipleRegistersRequest {
  std::uint16_t address = 0;
  std::vector<std::uint16_t> values;  // quantity = values.size()
  friend bool operator==(const WriteMultipleRegistersRequest&, const WriteMultipleRegistersRequest&) = default;
};
/// A request of any other function code; its data is not kept. A server answers it with an exception.
struct OtherFunctionRequest {
  std::uint8_t function_code = 0;
  friend bool operator==(const OtherFunctionRequest&, const OtherFunctionRequest&) = default;
};

using Request = std::variant<ReadCoilsRequest, ReadDiscreteInputsRequest, ReadHoldingRegistersRequest,
                             ReadInputRegistersRequest, WriteSingleCoilRequest, WriteSingleRegisterRequest,
                             WriteMultipleCoilsRequest, WriteMultipleRegistersRequest, OtherFunctionRequest>;

struct ReadCoilsResponse {
  Bits values;
  friend bool operator==(const ReadCoilsResponse&, const ReadCoilsResponse&) = default;
};
struct ReadDiscreteInputsResponse {
  Bits values;
  friend bool operator==(const ReadDiscreteInputsResponse&, const ReadDiscreteInputsResponse&) = default;
};
struct ReadHoldingRegistersResponse {
  RegisterWords values;
  friend bool operator==(const ReadHoldingRegistersResponse&, const ReadHoldingRegistersResponse&) = default;
};
struct ReadInputRegistersResponse {
  RegisterWords values;
  friend bool operator==(const ReadInputRegistersResponse&, const ReadInputRegistersResponse&) = default;
};
struct WriteSingleCoilResponse {
  std::uint16_t address = 0;
  bool value = false;
  friend bool operator==(const WriteSingleCoilResponse&, const WriteSingleCoilResponse&) = default;
};
struct WriteSingleRegisterResponse {
  std::uint16_t address = 0;
  std::uint16_t value = 0;
  friend bool operator==(const WriteSingleRegisterResponse&, const WriteSingleRegisterResponse&) = default;
};
struct WriteMultipleCoilsResponse {
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  friend bool operator==(const WriteMultipleCoilsResponse&, const WriteMultipleCoilsResponse&) = default;
};
struct WriteMultipleRegistersResponse {
  std::uint16_t address = 0;
  std::uint16_t quantity = 0;
  friend bool operator==(const WriteMultipleRegistersResponse&, const WriteMultipleRegistersResponse&) = default;
};

using Response = std::variant<ReadCoilsResponse, ReadDiscreteInputsResponse, ReadHoldingRegistersResponse,
                              ReadInputRegistersResponse, WriteSingleCoilResponse, WriteSingleRegisterResponse,
                              WriteMultipleCoilsResponse, WriteMultipleRegistersResponse>;

/// An exception response: `function_code` is the request's (sent as function_code | 0x80), then `code`.
struct ExceptionResponse {
  std::uint8_t function_code = 0;
  ExceptionCode code = ExceptionCode::IllegalFunction;
  friend bool operator==(const ExceptionResponse&, const ExceptionResponse&) = default;
};

struct MbapHeader {
  std::uint16_t transaction_id = 0;
  std::uint16_t protocol_id = 0;
  std::uint16_t length = 0;  // unit id + PDU bytes
  std::uint8_t unit_id = 0;
  /// Bytes of the whole ADU: the 6 bytes before the length's count plus the length.
  std::size_t frame_size() const noexcept { return 6 + std::size_t{length}; }
  friend bool operator==(const MbapHeader&, const MbapHeader&) = default;
};

struct RequestAdu {
  std::uint16_t transaction_id = 0;
  std::uint8_t unit_id = 0;
  Request request;
  /// Set for a whole frame whose request the standard refuses with this exception (function 16 with a quantity
  /// outside 1..123): a server answers it so without serving it.
  std::optional<ExceptionCode> refusal;
  friend bool operator==(const RequestAdu&, const RequestAdu&) = default;
};

struct ResponseAdu {
  std::uint16_t transaction_id = 0;
  std::uint8_t unit_id = 0;
  std::variant<Response, ExceptionResponse> body;
  friend bool operator==(const ResponseAdu&, const ResponseAdu&) = default;
};

/// Decoder answer: the bytes end before the frame does.
struct NeedMore {
  friend bool operator==(const NeedMore&, const NeedMore&) = default;
};

/// Decoder answer: a whole frame, taken from the first `consumed` bytes.
template <class Frame>
struct Decoded {
  Frame frame;
  std::size_t consumed = 0;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

/// A decoder's answer: a frame, "need more bytes", or the reason the bytes are no valid frame.
template <class Frame>
using DecodeResult = std::variant<Decoded<Frame>, NeedMore, std::error_code>;

/// The function code a request goes out with.
std::uint8_t function_code(const Request& request) noexcept;
/// The function code a response goes out with.
std::uint8_t function_code(const Response& response) noexcept;

/// Appends the ADU of `request` to `out`; FrameTooLarge (and `out` unchanged) for writes beyond one ADU.
std::error_code append_request(std::vector<std::uint8_t>& out, std::uint16_t transaction_id, std::uint8_t unit_id,
                               const Request& request);
/// The ADU of `request` in a new buffer, or FrameTooLarge.
Expected<std::vector<std::uint8_t>, std::error_code> encode_request(std::uint16_t transaction_id, std::uint8_t unit_id,
                                                                    const Request& request);

/// Appends the ADU of `response` to `out`; FrameTooLarge (and `out` unchanged) for reads beyond one ADU
/// (more than 125 registers or 2000 bits).
std::error_code append_response(std::vector<std::uint8_t>& out, std::uint16_t transaction_id, std::uint8_t unit_id,
                                const Response& response);
/// Appends an exception response ADU: function_code | 0x80, then the code.
void append_response(std::vector<std::uint8_t>& out, std::uint16_t transaction_id, std::uint8_t unit_id,
                     const ExceptionResponse& exception);
/// The ADU of `body` in a new buffer, or FrameTooLarge.
Expected<std::vector<std::uint8_t>, std::error_code> encode_response(
    std::uint16_t transaction_id, std::uint8_t unit_id, const std::variant<Response, ExceptionResponse>& body);

/// Reads the MBAP header from the first 7 bytes (consumed = 7); BadProtocolId, or BadLength for a length field
/// outside 2..254. The frame's remaining bytes need not be present.
DecodeResult<MbapHeader> decode_mbap_header(std::span<const std::uint8_t> bytes);

/// Decodes the first request ADU of `bytes` (server side). An unknown function code gives OtherFunctionRequest;
/// quantities are not range-checked (a quantity of 0 decodes), only their agreement with byte counts and lengths,
/// except that function 16 with a quantity of 0 or above 123 decodes as refused with exception 03.
DecodeResult<RequestAdu> decode_request(std::span<const std::uint8_t> bytes);

/// Decodes the first response ADU of `bytes` as the answer to `request` (client side): the function must be the
/// request's or its exception form, byte counts must agree with the data and not exceed what was asked for
/// (a shorter read reply is accepted), and writes must echo the request. Transaction and unit ids are not checked.
DecodeResult<ResponseAdu> decode_response(std::span<const std::uint8_t> bytes, const Request& request);

}  // namespace kx::modbus::protocol
