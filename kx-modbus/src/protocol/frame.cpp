/*
 * Encodes and decodes Modbus TCP frames: a big-endian MBAP header of transaction id, protocol id
 * 0, length and unit id, followed by a PDU that starts with the function code. Encoders append a
 * whole ADU to a byte vector: open_adu writes the header and function code, then each case fills
 * in its data, and encode_request and encode_response wrap this into a fresh vector. Decoders
 * first cut one complete frame off the input with split_frame, which answers NeedMore until enough
 * bytes are present. They then parse the PDU by its function code. The request decoder can mark a
 * well-formed request as refused with an exception code, and the response decoder checks a reply
 * against the request that caused it.
 */
#include "protocol/frame.hpp"

#include "protocol/error.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>

namespace kx::modbus::protocol {

namespace {

// Lets std::visit take one lambda per variant alternative; the deduction guide below lets
// Overloaded{...} be written without naming the lambda types.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Wire value of a coil set on; off is 0x0000, and the decoders reject any other value with
// BadCoilValue.
constexpr std::uint16_t coil_on = 0xFF00;

// Big-endian read: the bytes 0x12 0x34 give 0x1234.
std::uint16_t get_u16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((std::uint16_t{p[0]} << 8) | p[1]);
}

// Returns the position after the two bytes written, so calls chain as put_u16(put_u16(p, a), b).
std::uint8_t* put_u16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
  return p + 2;
}

// Rounds a bit count up to whole bytes: 0 gives 0, 8 gives 1, 9 gives 2.
std::size_t bit_bytes(std::size_t bits) noexcept {
  return (bits + 7) / 8;
}

// Grows `out` by a whole ADU with room for `pdu_size` PDU bytes, writes the header and the function code and
// answers where the function's data starts.
std::uint8_t* open_adu(std::vector<std::uint8_t>& out, std::uint16_t transaction_id, std::uint8_t unit_id,
                       std::uint8_t function, std::size_t pdu_size) {
  const auto at = out.size();
  // The resize may reallocate, so the write pointer is taken from data() only after it; pointers
  // into out taken earlier are no longer valid.
  out.resize(at + mbap_header_size + pdu_size);
  auto* p = out.data() + at;
  p = put_u16(p, transaction_id);
  p = put_u16(p, 0);
  // The length counts the unit id plus the whole PDU, function code included: a 5-byte read
  // request PDU gives length 6.
  p = put_u16(p, static_cast<std::uint16_t>(1 + pdu_size));
  *p++ = unit_id;
  *p++ = function;
  return p;
}

// The bytes are zeroed first because set bits are only ORed in, which also leaves unused high bits
// of the last byte at 0. With 10 bits, bit 9 lands in bit 1 of the second byte.
std::uint8_t* put_bits(std::uint8_t* p, const Bits& bits) noexcept {
  const auto n = bit_bytes(bits.size());
  for (std::size_t i = 0; i < n; ++i) p[i] = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) p[i / 8] = static_cast<std::uint8_t>(p[i / 8] | (1u << (i % 8)));  // first bit = LSB
  }
  return p + n;
}

// Reverse of put_bits; the caller must have bit_bytes(count) readable bytes at p.
Bits get_bits(const std::uint8_t* p, std::size_t count) {
  Bits bits(count);
  for (std::size_t i = 0; i < count; ++i) bits[i] = ((p[i / 8] >> (i % 8)) & 1u) != 0;
  return bits;
}

// This is the 5-byte PDU shared by the four reads, the two single writes and every write echo: the
// function code, then two 16-bit fields.
void append_address_quantity(std::vector<std::uint8_t>& out, std::uint16_t tid, std::uint8_t unit, FunctionCode fc,
                             std::uint16_t a, std::uint16_t b) {
  auto* p = open_adu(out, tid, unit, static_cast<std::uint8_t>(fc), 5);
  put_u16(put_u16(p, a), b);
}

// Turns a ProtocolErrc into the error alternative of a DecodeResult. The conversion relies on the
// is_error_code_enum specialisation.
template <class Frame>
DecodeResult<Frame> fail(ProtocolErrc e) {
  return std::error_code(e);
}

}  // namespace

// Maps the variant index to a function code, so by_index must follow the order of Request's
// alternatives. OtherFunctionRequest is answered before the table is indexed, because it carries
// its own code.
std::uint8_t function_code(const Request& request) noexcept {
  if (const auto* other = std::get_if<OtherFunctionRequest>(&request)) return other->function_code;
  static constexpr FunctionCode by_index[] = {
      FunctionCode::ReadCoils,          FunctionCode::ReadDiscreteInputs,     FunctionCode::ReadHoldingRegisters,
      FunctionCode::ReadInputRegisters, FunctionCode::WriteSingleCoil,        FunctionCode::WriteSingleRegister,
      FunctionCode::WriteMultipleCoils, FunctionCode::WriteMultipleRegisters,
  };
  return static_cast<std::uint8_t>(by_index[request.index()]);
}

std::uint8_t function_code(const Response& response) noexcept {
  // Response alternatives are declared in the order of the first eight Request alternatives.
  static constexpr FunctionCode by_index[] = {
      FunctionCode::ReadCoils,          FunctionCode::ReadDiscreteInputs,     FunctionCode::ReadHoldingRegisters,
      FunctionCode::ReadInputRegisters, FunctionCode::WriteSingleCoil,        FunctionCode::WriteSingleRegister,
      FunctionCode::WriteMultipleCoils, FunctionCode::WriteMultipleRegisters,
  };
  return static_cast<std::uint8_t>(by_index[response.index()]);
}

// Appends to out without clearing it, so several frames can share one buffer. Only the two
// multiple writes can fail: above their limit they return FrameTooLarge before open_adu runs, so
// nothing is appended.
std::error_code append_request(std::vector<std::uint8_t>& out, std::uint16_t transaction_id, std::uint8_t unit_id,
                               const Request& request) {
  const auto tid = transaction_id;
  const auto unit = unit_id;
  return std::visit(
      Overloaded{
          [&](const ReadCoilsRequest& r) {
            append_address_quantity(out, tid, unit, FunctionCode::ReadCoils, r.address, r.quantity);
            return std::error_code{};
          },
          [&](const ReadDiscreteInputsRequest& r) {
            append_address_quantity(out, tid, unit, FunctionCode::ReadDiscreteInputs, r.address, r.quantity);
            return std::error_code{};
          },
          [&](const ReadHoldingRegistersRequest& r) {
            append_address_quantity(out, tid, unit, FunctionCode::ReadHoldingRegisters, r.address, r.quantity);
            return std::error_code{};
          },
          [&](const ReadInputRegistersRequest& r) {
            append_address_quantity(out, tid, unit, FunctionCode::ReadInputRegisters, r.address, r.quantity);
            return std::error_code{};
          },
          [&](const WriteSingleCoilRequest& r) {
            append_address_quantity(out, tid, unit, FunctionCode::WriteSingleCoil, r.address,
                                    r.value ? coil_on : std::uint16_t{0});
            return std::error_code{};
          },
          [&](const WriteSingleRegisterRequest& r) {
            append_address_quantity(out, tid, unit, FunctionCode::WriteSingleRegister, r.address, r.value);
            return std::error_code{};
          },
          [&](const WriteMultipleCoilsRequest& r) {
            if (r.values.size() > max_write_bits) return std::error_code(ProtocolErrc::FrameTooLarge);
            // Example: 10 coils give n = 2, so the PDU is 8 bytes and the MBAP length 9.
            const auto n = bit_bytes(r.values.size());
            // PDU: function, address (2), quantity (2), byte count, the bits packed LSB first.
            auto* p = open_adu(out, tid, unit, static_cast<std::uint8_t>(FunctionCode::WriteMultipleCoils), 6 + n);
            p = put_u16(put_u16(p, r.address), static_cast<std::uint16_t>(r.values.size()));
            *p++ = static_cast<std::uint8_t>(n);
            put_bits(p, r.values);
            return std::error_code{};
          },
          [&](const WriteMultipleRegistersRequest& r) {
            if (r.values.size() > max_write_registers) return std::error_code(ProtocolErrc::FrameTooLarge);
            // Each register takes two bytes: 3 registers give n = 6 and a 12-byte PDU.
            const auto n = 2 * r.values.size();
            // PDU: function, address (2), quantity (2), byte count, the words.
            auto* p = open_adu(out, tid, unit, static_cast<std::uint8_t>(FunctionCode::WriteMultipleRegisters), 6 + n);
            p = put_u16(put_u16(p, r.address), static_cast<std::uint16_t>(r.values.size()));
            *p++ = static_cast<std::uint8_t>(n);
            for (auto w : r.values) p = put_u16(p, w);
            return std::error_code{};
          },
          [&](const OtherFunctionRequest& r) {
            // An unknown function goes out as its bare code with no data, a one-byte PDU.
            open_adu(out, tid, unit, r.function_code, 1);
            return std::error_code{};
          },
      },
      request);
}

// Reserves one full ADU so that appending a single frame needs no further allocation. On an
// encoding error the error is returned in place of bytes.
Expected<std::vector<std::uint8_t>, std::error_code> encode_request(std::uint16_t transaction_id, std::uint8_t unit_id,
                                                                    const Request& request) {
  std::vector<std::uint8_t> out;
  out.reserve(max_adu_size);
  if (auto ec = append_request(out, transaction_id, unit_id, request)) return unexpected(ec);
  return out;
}

// The reply's function code comes from the Response alternative. Read replies carry a byte count
// and data, while write replies repeat the request's address and value or quantity in the 5-byte
// shape.
std::error_code append_response(std::vector<std::uint8_t>& out, std::uint16_t transaction_id, std::uint8_t unit_id,
                                const Response& response) {
  const auto tid = transaction_id;
  const auto unit = unit_id;
  const auto fc = function_code(response);
  const auto bits = [&](const Bits& values) {
    // The byte count is a single byte, so reads above the bit or register limit are refused before
    // anything is written.
    if (values.size() > max_read_bits) return std::error_code(ProtocolErrc::FrameTooLarge);
    const auto n = bit_bytes(values.size());
    // PDU: function, byte count, the bits packed LSB first.
    auto* p = open_adu(out, tid, unit, fc, 2 + n);
    *p++ = static_cast<std::uint8_t>(n);
    put_bits(p, values);
    return std::error_code{};
  };
  const auto words = [&](const RegisterWords& values) {
    if (values.size() > max_read_registers) return std::error_code(ProtocolErrc::FrameTooLarge);
    // PDU: function, byte count, the words.
    auto* p = open_adu(out, tid, unit, fc, 2 + 2 * values.size());
    *p++ = static_cast<std::uint8_t>(2 * values.size());
    for (auto w : values) p = put_u16(p, w);
    return std::error_code{};
  };
  // fc is cast back to FunctionCode only so that append_address_quantity can be reused.
  const auto echo = [&](std::uint16_t a, std::uint16_t b) {
    append_address_quantity(out, tid, unit, static_cast<FunctionCode>(fc), a, b);
    return std::error_code{};
  };
  return std::visit(
      Overloaded{
          [&](const ReadCoilsResponse& r) { return bits(r.values); },
          [&](const ReadDiscreteInputsResponse& r) { return bits(r.values); },
          [&](const ReadHoldingRegistersResponse& r) { return words(r.values); },
          [&](const ReadInputRegistersResponse& r) { return words(r.values); },
          [&](const WriteSingleCoilResponse& r) { return echo(r.address, r.value ? coil_on : std::uint16_t{0}); },
          [&](const WriteSingleRegisterResponse& r) { return echo(r.address, r.value); },
          [&](const WriteMultipleCoilsResponse& r) { return echo(r.address, r.quantity); },
          [&](const WriteMultipleRegistersResponse& r) { return echo(r.address, r.quantity); },
      },
      response);
}

// The request's function code with the high bit set, then the code byte: function 3 with
// IllegalDataAddress gives the PDU 0x83 0x02. This path cannot fail.
void append_response(std::vector<std::uint8_t>& out, std::uint16_t transaction_id, std::uint8_t unit_id,
                     const ExceptionResponse& exception) {
  auto* p = open_adu(out, transaction_id, unit_id, static_cast<std::uint8_t>(exception.function_code | 0x80), 2);
  *p = static_cast<std::uint8_t>(exception.code);
}

// Only the normal-response path can fail; the exception path always produces a frame.
Expected<std::vector<std::uint8_t>, std::error_code> encode_response(
    std::uint16_t transaction_id, std::uint8_t unit_id, const std::variant<Response, ExceptionResponse>& body) {
  std::vector<std::uint8_t> out;
  out.reserve(max_adu_size);
  if (const auto* ex = std::get_if<ExceptionResponse>(&body)) {
    append_response(out, transaction_id, unit_id, *ex);
  } else if (auto ec = append_response(out, transaction_id, unit_id, std::get<Response>(body))) {
    return unexpected(ec);
  }
  return out;
}

// Answers NeedMore until the full header has arrived. It checks the protocol id and the length
// range before any PDU byte is looked at.
DecodeResult<MbapHeader> decode_mbap_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < mbap_header_size) return NeedMore{};
  MbapHeader h;
  h.transaction_id = get_u16(&bytes[0]);
  h.protocol_id = get_u16(&bytes[2]);
  h.length = get_u16(&bytes[4]);
  h.unit_id = bytes[6];
  if (h.protocol_id != 0) return fail<MbapHeader>(ProtocolErrc::BadProtocolId);
  // The length counts the unit id and a PDU of at least the function code, at most 253 bytes.
  if (h.length < 2 || h.length > 1 + max_pdu_size) return fail<MbapHeader>(ProtocolErrc::BadLength);
  // The consumed count covers only the header; split_frame uses frame_size() for the whole frame.
  return Decoded<MbapHeader>{h, mbap_header_size};
}

namespace {

// The header and the PDU of one complete frame at the start of `bytes`.
struct RawFrame {
  MbapHeader header;
  std::span<const std::uint8_t> pdu;  // function code first; never empty
};

// Returns either one complete frame or a finished DecodeResult (NeedMore or a header error) for
// the caller to hand straight back. Because the length is at least 2, the cut PDU always holds at
// least the function code.
template <class Frame>
std::variant<RawFrame, DecodeResult<Frame>> split_frame(std::span<const std::uint8_t> bytes) {
  auto h = decode_mbap_header(bytes);
  if (auto* need = std::get_if<NeedMore>(&h)) return DecodeResult<Frame>(*need);
  if (auto* ec = std::get_if<std::error_code>(&h)) return DecodeResult<Frame>(*ec);
  const auto& header = std::get<Decoded<MbapHeader>>(h).frame;
  // The header is valid but the body is still arriving, so this waits for more bytes instead of
  // failing.
  if (bytes.size() < header.frame_size()) return DecodeResult<Frame>(NeedMore{});
  return RawFrame{header, bytes.subspan(mbap_header_size, header.frame_size() - mbap_header_size)};
}

// A whole request that the standard answers with an exception instead of serving it.
struct Refused {
  // Keeps the function and address but not the values, which were never read; this is enough to
  // answer with an exception reply.
  Request request;
  ExceptionCode code;
};

// Decodes a request PDU; the function code is known to be present.
std::variant<Request, std::error_code, Refused> decode_request_pdu(std::span<const std::uint8_t> pdu) {
  // pdu[0] exists because the MBAP length check leaves at least the function code.
  const auto fc = pdu[0];
  const auto* d = pdu.data() + 1;
  // The first six functions carry exactly two 16-bit fields after the code: 1 + 2 + 2 = 5 bytes,
  // no more and no fewer.
  const auto fixed = [&]() -> std::optional<std::error_code> {
    if (pdu.size() != 5) return std::error_code(ProtocolErrc::PduLengthMismatch);
    return std::nullopt;
  };
  switch (static_cast<FunctionCode>(fc)) {
    case FunctionCode::ReadCoils:
      if (auto e = fixed()) return *e;
      return ReadCoilsRequest{get_u16(d), get_u16(d + 2)};
    case FunctionCode::ReadDiscreteInputs:
      if (auto e = fixed()) return *e;
      return ReadDiscreteInputsRequest{get_u16(d), get_u16(d + 2)};
    case FunctionCode::ReadHoldingRegisters:
      if (auto e = fixed()) return *e;
      return ReadHoldingRegistersRequest{get_u16(d), get_u16(d + 2)};
    case FunctionCode::ReadInputRegisters:
      if (auto e = fixed()) return *e;
      return ReadInputRegistersRequest{get_u16(d), get_u16(d + 2)};
    case FunctionCode::WriteSingleCoil: {
      if (auto e = fixed()) return *e;
      const auto v = get_u16(d + 2);
      // A value other than 0xFF00 or 0 is a framing error here, not an exception reply.
      if (v != coil_on && v != 0) return std::error_code(ProtocolErrc::BadCoilValue);
      return WriteSingleCoilRequest{get_u16(d), v == coil_on};
    }
    case FunctionCode::WriteSingleRegister:
      if (auto e = fixed()) return *e;
      return WriteSingleRegisterRequest{get_u16(d), get_u16(d + 2)};
    case FunctionCode::WriteMultipleCoils:
    case FunctionCode::WriteMultipleRegisters: {
      // PDU: function, address (2), quantity (2), byte count (1), data (byte count).
      if (pdu.size() < 6) return std::error_code(ProtocolErrc::PduLengthMismatch);
      const auto address = get_u16(d);
      const std::size_t quantity = get_u16(d + 2);
      // count is a single byte, so it is at most 255, and the PDU must end exactly after it.
      const std::size_t count = d[4];
      if (pdu.size() != 6 + count) return std::error_code(ProtocolErrc::ByteCountMismatch);
      if (static_cast<FunctionCode>(fc) == FunctionCode::WriteMultipleCoils) {
        // Because count is at most 255, a coil quantity above 2040 always fails here. Quantity 10
        // needs count 2, and quantity 0 needs count 0, which yields an empty Bits.
        if (count != bit_bytes(quantity)) return std::error_code(ProtocolErrc::ByteCountMismatch);
        return WriteMultipleCoilsRequest{address, get_bits(d + 5, quantity)};
      }
      // The frame is whole, but no register write can be 0 or more than 123 words long: exception 03, as the
      // standard asks, and the bank's service never sees it.
      if (quantity == 0 || quantity > max_write_registers) {
        // The request is refused before its words are read, so values stays empty.
        return Refused{WriteMultipleRegistersRequest{address, {}}, ExceptionCode::IllegalDataValue};
      }
      // This is checked after the quantity range, so an out-of-range quantity gets the exception
      // even when its byte count is also wrong.
      if (count != 2 * quantity) return std::error_code(ProtocolErrc::ByteCountMismatch);
      WriteMultipleRegistersRequest r{address, std::vector<std::uint16_t>(quantity)};
      for (std::size_t i = 0; i < quantity; ++i) r.values[i] = get_u16(d + 5 + 2 * i);
      return r;
    }
  }
  // Any unlisted function decodes as OtherFunctionRequest holding only its code; whatever data
  // follows it in the PDU is skipped, but the frame is still consumed whole.
  return OtherFunctionRequest{fc};
}

}  // namespace

// On success the whole frame counts as consumed, so the caller can drop it from its buffer. A
// refused request also consumes its frame and carries its exception code, so the server can answer
// without serving it.
DecodeResult<RequestAdu> decode_request(std::span<const std::uint8_t> bytes) {
  auto split = split_frame<RequestAdu>(bytes);
  if (auto* done = std::get_if<DecodeResult<RequestAdu>>(&split)) return std::move(*done);
  const auto& raw = std::get<RawFrame>(split);
  auto pdu = decode_request_pdu(raw.pdu);
  if (auto* ec = std::get_if<std::error_code>(&pdu)) return *ec;
  if (auto* refused = std::get_if<Refused>(&pdu)) {
    return Decoded<RequestAdu>{
        RequestAdu{raw.header.transaction_id, raw.header.unit_id, std::move(refused->request), refused->code},
        raw.header.frame_size()};
  }
  return Decoded<RequestAdu>{
      RequestAdu{raw.header.transaction_id, raw.header.unit_id, std::move(std::get<Request>(pdu)), std::nullopt},
      raw.header.frame_size()};
}

namespace {

// Parses a normal reply whose function code already equals the request's; the request alternative
// decides which shape is expected.
std::variant<Response, std::error_code> decode_response_pdu(std::span<const std::uint8_t> pdu, const Request& request) {
  const auto* d = pdu.data() + 1;
  // Read replies: function, byte count, data. A reply may carry fewer items than asked for, never more.
  const auto read_bits = [&](std::uint16_t quantity) -> std::variant<Bits, std::error_code> {
    if (pdu.size() < 2) return std::error_code(ProtocolErrc::PduLengthMismatch);
    const std::size_t count = d[0];
    if (pdu.size() != 2 + count || count > bit_bytes(quantity)) return std::error_code(ProtocolErrc::ByteCountMismatch);
    // Gives min(8 * count, quantity) states. For quantity 10, count 2 gives 10 states and count 1
    // gives 8, and padding bits past the quantity are ignored.
    return get_bits(d + 1, std::min<std::size_t>(8 * count, quantity));
  };
  const auto read_words = [&](std::uint16_t quantity) -> std::variant<RegisterWords, std::error_code> {
    if (pdu.size() < 2) return std::error_code(ProtocolErrc::PduLengthMismatch);
    const std::size_t count = d[0];
    // An odd count cannot hold whole words, and quantity 3 allows at most 6 bytes; an even count
    // below that gives fewer words.
    if (pdu.size() != 2 + count || count % 2 != 0 || count > 2 * std::size_t{quantity}) {
      return std::error_code(ProtocolErrc::ByteCountMismatch);
    }
    RegisterWords words(count / 2);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = get_u16(d + 1 + 2 * i);
    return words;
  };
  // Write replies echo address (2) and value or quantity (2).
  const auto echo = [&](std::uint16_t a, std::uint16_t b) -> std::optional<std::error_code> {
    if (pdu.size() != 5) return std::error_code(ProtocolErrc::PduLengthMismatch);
    if (get_u16(d) != a || get_u16(d + 2) != b) return std::error_code(ProtocolErrc::EchoMismatch);
    return std::nullopt;
  };
  // R is the Response alternative, named explicitly at each call, and V is deduced from the
  // variant passed in; that is why the calls spell out .operator()<R>.
  const auto as_response =
      []<class R, class V>(std::variant<V, std::error_code>&& v) -> std::variant<Response, std::error_code> {
    if (auto* ec = std::get_if<std::error_code>(&v)) return *ec;
    return Response(R{std::move(std::get<V>(v))});
  };
  return std::visit(
      Overloaded{
          [&](const ReadCoilsRequest& r) { return as_response.operator()<ReadCoilsResponse>(read_bits(r.quantity)); },
          [&](const ReadDiscreteInputsRequest& r) {
            return as_response.operator()<ReadDiscreteInputsResponse>(read_bits(r.quantity));
          },
          [&](const ReadHoldingRegistersRequest& r) {
            return as_response.operator()<ReadHoldingRegistersResponse>(read_words(r.quantity));
          },
          [&](const ReadInputRegistersRequest& r) {
            return as_response.operator()<ReadInputRegistersResponse>(read_words(r.quantity));
          },
          [&](const WriteSingleCoilRequest& r) -> std::variant<Response, std::error_code> {
            // The coil value's form is checked only when the length is right, so a wrong length
            // still reports PduLengthMismatch from echo.
            if (pdu.size() == 5 && get_u16(d + 2) != coil_on && get_u16(d + 2) != 0) {
              return std::error_code(ProtocolErrc::BadCoilValue);
            }
            if (auto e = echo(r.address, r.value ? coil_on : std::uint16_t{0})) return *e;
            return Response(WriteSingleCoilResponse{r.address, r.value});
          },
          [&](const WriteSingleRegisterRequest& r) -> std::variant<Response, std::error_code> {
            if (auto e = echo(r.address, r.value)) return *e;
            return Response(WriteSingleRegisterResponse{r.address, r.value});
          },
          [&](const WriteMultipleCoilsRequest& r) -> std::variant<Response, std::error_code> {
            // The echoed quantity must equal the number of values sent; append_request already
            // capped that count, so it fits 16 bits.
            const auto n = static_cast<std::uint16_t>(r.values.size());
            if (auto e = echo(r.address, n)) return *e;
            return Response(WriteMultipleCoilsResponse{r.address, n});
          },
          [&](const WriteMultipleRegistersRequest& r) -> std::variant<Response, std::error_code> {
            const auto n = static_cast<std::uint16_t>(r.values.size());
            if (auto e = echo(r.address, n)) return *e;
            return Response(WriteMultipleRegistersResponse{r.address, n});
          },
          [&](const OtherFunctionRequest&) -> std::variant<Response, std::error_code> {
            // Only the exception form of an unknown function's reply can be understood.
            return std::error_code(ProtocolErrc::FunctionMismatch);
          },
      },
      request);
}

}  // namespace

// Transaction and unit ids are copied from the header without checking them, so matching them to
// the request is up to the caller.
DecodeResult<ResponseAdu> decode_response(std::span<const std::uint8_t> bytes, const Request& request) {
  auto split = split_frame<ResponseAdu>(bytes);
  if (auto* done = std::get_if<DecodeResult<ResponseAdu>>(&split)) return std::move(*done);
  const auto& raw = std::get<RawFrame>(split);
  const auto expected = function_code(request);
  const auto fc = raw.pdu[0];
  const auto consumed = raw.header.frame_size();
  // Example: for request function 3, the byte 0x83 marks an exception reply, and any byte other
  // than 0x03 or 0x83 gives FunctionMismatch.
  if (fc == (expected | 0x80)) {
    // Exception reply: function | 0x80, code.
    if (raw.pdu.size() != 2) return fail<ResponseAdu>(ProtocolErrc::PduLengthMismatch);
    // The code byte is cast without a range check, so codes outside the named ones pass through as
    // their number.
    return Decoded<ResponseAdu>{ResponseAdu{raw.header.transaction_id, raw.header.unit_id,
                                            ExceptionResponse{expected, static_cast<ExceptionCode>(raw.pdu[1])}},
                                consumed};
  }
  if (fc != expected) return fail<ResponseAdu>(ProtocolErrc::FunctionMismatch);
  auto body = decode_response_pdu(raw.pdu, request);
  if (auto* ec = std::get_if<std::error_code>(&body)) return *ec;
  return Decoded<ResponseAdu>{
      ResponseAdu{raw.header.transaction_id, raw.header.unit_id, std::move(std::get<Response>(body))}, consumed};
}

}  // namespace kx::modbus::protocol
