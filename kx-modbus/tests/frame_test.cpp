/*
 * Tests Modbus TCP framing. decode_request and decode_response read a 7-byte header (transaction
 * id, protocol id, length, unit id) and a PDU from a buffer. They return a variant holding Decoded
 * with the consumed byte count, NeedMore, or a ProtocolErrc error code. The encode and append
 * functions build the same frames. A response is decoded against the Request it answers, so its
 * function code, byte count and echo can be checked. The adu helper wraps a PDU in a header with
 * fixed ids. valid_frames drives the prefix and chunked-stream tests, which check that the decoder
 * waits for a whole frame and consumes only its bytes.
 */
#include "protocol/frame.hpp"

#include "protocol/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kx::modbus::protocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

// An ADU with transaction id 0x1234 and unit id 0x11 around `pdu`; the length is computed unless given.
Bytes adu(Bytes pdu, int length = -1) {
  // The length field counts the unit id plus the PDU: a five-byte fc3 PDU gives 6, written high
  // byte first as 0x00 0x06.
  const int len = length >= 0 ? length : static_cast<int>(pdu.size()) + 1;
  // Sized up front: g++ 12 at -O2 mistakes an insert after the 7 header bytes for an overflow.
  Bytes out(7 + pdu.size());
  // Header layout: transaction id 0x1234, protocol id 0, length, then unit id 0x11.
  const std::uint8_t header[] = {
      0x12, 0x34, 0x00, 0x00, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF), 0x11};
  std::copy(std::begin(header), std::end(header), out.begin());
  std::copy(pdu.begin(), pdu.end(), out.begin() + 7);
  return out;
}

// Used only to make an ASSERT's failure message readable when a decode did not succeed.
std::string describe(const std::error_code& ec) {
  return ec ? ec.message() : "no error";
}

template <class F>
std::error_code error_of(const DecodeResult<F>& r) {
  // Gives an empty code for both Decoded and NeedMore, so a test expecting a specific error fails
  // in either case.
  if (const auto* ec = std::get_if<std::error_code>(&r)) return *ec;
  return {};
}

RegisterWords words(std::initializer_list<std::uint16_t> w) {
  return RegisterWords(w.begin(), w.end());
}

}  // namespace

TEST(Frame, DecodesEveryRequestFunctionFromItsBytes) {
  struct Case {
    const char* what;
    Bytes pdu;
    Request expected;
    std::optional<ExceptionCode> refusal = std::nullopt;
  };
  // fc16 header: function 0x10, start address 2, quantity 123 and byte count 246 (123 × 2); the
  // loop then appends word i as the bytes 0x00, i.
  Bytes fc16_of_123{0x10, 0x00, 0x02, 0x00, 123, 246};
  std::vector<std::uint16_t> words_123;
  for (std::uint16_t i = 0; i < 123; ++i) {
    fc16_of_123.insert(fc16_of_123.end(), {0x00, static_cast<std::uint8_t>(i)});
    words_123.push_back(i);
  }
  // fc3 quantities 0 and 256 decode without refusal. Coils are packed lowest bit first: 0xCD gives
  // 1,0,1,1,0,0,1,1 and 0x01 gives the ninth coil as 1. An fc16 quantity of 0, 124 or 65535 still
  // decodes, with empty values and refusal set to IllegalDataValue, even where the byte count and
  // data do not match. An unknown function keeps only its code.
  const Case cases[] = {
      {"fc1", {0x01, 0x00, 0x13, 0x00, 0x25}, ReadCoilsRequest{0x13, 0x25}},
      {"fc2", {0x02, 0x00, 0xC4, 0x00, 0x16}, ReadDiscreteInputsRequest{0xC4, 0x16}},
      {"fc3", {0x03, 0x00, 0x6B, 0x00, 0x03}, ReadHoldingRegistersRequest{0x6B, 3}},
      {"fc3 quantity 0 is passed on", {0x03, 0x00, 0x00, 0x00, 0x00}, ReadHoldingRegistersRequest{0, 0}},
      {"fc3 quantity above 125 is passed on", {0x03, 0x00, 0x00, 0x01, 0x00}, ReadHoldingRegistersRequest{0, 256}},
      {"fc4", {0x04, 0x00, 0x08, 0x00, 0x01}, ReadInputRegistersRequest{8, 1}},
      {"fc5 on", {0x05, 0x00, 0xAC, 0xFF, 0x00}, WriteSingleCoilRequest{0xAC, true}},
      {"fc5 off", {0x05, 0x00, 0xAC, 0x00, 0x00}, WriteSingleCoilRequest{0xAC, false}},
      {"fc6", {0x06, 0x00, 0x01, 0x00, 0x03}, WriteSingleRegisterRequest{1, 3}},
      {"fc15 ten coils",
       {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01},
       WriteMultipleCoilsRequest{0x13, {true, false, true, true, false, false, true, true, true, false}}},
      {"fc15 quantity 0", {0x0F, 0x00, 0x05, 0x00, 0x00, 0x00}, WriteMultipleCoilsRequest{5, {}}},
      {"fc16 two registers",
       {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02},
       WriteMultipleRegistersRequest{1, {0x000A, 0x0102}}},
      {"fc16 of 123 registers, the most one frame carries", fc16_of_123, WriteMultipleRegistersRequest{2, words_123}},
      {"fc16 quantity 0 is refused with exception 03",
       {0x10, 0x00, 0x07, 0x00, 0x00, 0x00},
       WriteMultipleRegistersRequest{7, {}},
       ExceptionCode::IllegalDataValue},
      {"fc16 quantity 124 is refused with exception 03",
       {0x10, 0x00, 0x01, 0x00, 124, 0x02, 0x00, 0x01},
       WriteMultipleRegistersRequest{1, {}},
       ExceptionCode::IllegalDataValue},
      {"fc16 quantity 65535 is refused with exception 03",
       {0x10, 0x00, 0x01, 0xFF, 0xFF, 0x00},
       WriteMultipleRegistersRequest{1, {}},
       ExceptionCode::IllegalDataValue},
      {"unknown function 0x2B keeps its code", {0x2B, 0x0E, 0x01, 0x00}, OtherFunctionRequest{0x2B}},
      {"unknown function with no data", {0x41}, OtherFunctionRequest{0x41}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = adu(c.pdu);
    const auto r = decode_request(bytes);
    ASSERT_TRUE(std::holds_alternative<Decoded<RequestAdu>>(r)) << describe(error_of(r));
    const auto& d = std::get<Decoded<RequestAdu>>(r);
    // consumed must cover the whole ADU, header included.
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(d.frame.transaction_id, 0x1234);
    EXPECT_EQ(d.frame.unit_id, 0x11);
    EXPECT_EQ(d.frame.request, c.expected);
    EXPECT_EQ(d.frame.refusal, c.refusal);
    // Every known request encodes back to the same bytes.
    if (!std::holds_alternative<OtherFunctionRequest>(c.expected) && !c.refusal) {
      const auto again = encode_request(0x1234, 0x11, c.expected);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(*again, bytes);
    }
  }
}

TEST(Frame, RejectsMalformedRequestsWithAPreciseError) {
  struct Case {
    const char* what;
    Bytes bytes;
    ProtocolErrc expected;
  };
  // Bad length values are reported from the 7-byte header alone, with no PDU behind it. fc15 with
  // quantity 9 needs two data bytes but its count says one. fc16 with count 2 and one data byte is
  // reported as ByteCountMismatch. An fc16 PDU that ends before its byte count is a
  // PduLengthMismatch.
  const Case cases[] = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}, ProtocolErrc::BadProtocolId},
      {"length 0", {0, 1, 0, 0, 0, 0, 1}, ProtocolErrc::BadLength},
      {"length 1 (no function code)", {0, 1, 0, 0, 0, 1, 1}, ProtocolErrc::BadLength},
      {"length 255", {0, 1, 0, 0, 0, 255, 1}, ProtocolErrc::BadLength},
      {"fc3 PDU one byte short", adu({0x03, 0x00, 0x00, 0x00}), ProtocolErrc::PduLengthMismatch},
      {"fc6 PDU one byte long", adu({0x06, 0x00, 0x00, 0x00, 0x01, 0x00}), ProtocolErrc::PduLengthMismatch},
      {"fc5 value 0x1234", adu({0x05, 0x00, 0x01, 0x12, 0x34}), ProtocolErrc::BadCoilValue},
      {"fc15 byte count vs quantity", adu({0x0F, 0x00, 0x00, 0x00, 0x09, 0x01, 0xFF}), ProtocolErrc::ByteCountMismatch},
      {"fc16 byte count vs data", adu({0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}), ProtocolErrc::ByteCountMismatch},
      {"fc16 byte count vs quantity", adu({0x10, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01}),
       ProtocolErrc::ByteCountMismatch},
      {"fc16 without byte count", adu({0x10, 0x00, 0x00, 0x00, 0x02}), ProtocolErrc::PduLengthMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(decode_request(c.bytes)), std::error_code(c.expected));
  }
}

TEST(Frame, DecodesResponsesAgainstTheirRequest) {
  struct Case {
    const char* what;
    Request request;
    Bytes pdu;
    std::variant<Response, ExceptionResponse> expected;
  };
  // A reply may carry fewer registers than asked, even none for quantity 0. fc15 and fc16 replies
  // echo the start address and the quantity. An exception reply sets bit 0x80 on the function
  // code, and ExceptionResponse holds the base function: 0x83 gives 0x03 and 0x90 gives 0x10. An
  // unnamed code such as 0x42 is kept as it is.
  const Case cases[] = {
      {"fc1 ten coils",
       ReadCoilsRequest{0x13, 10},
       {0x01, 0x02, 0xCD, 0x01},
       Response(ReadCoilsResponse{{true, false, true, true, false, false, true, true, true, false}})},
      {"fc2 three inputs",
       ReadDiscreteInputsRequest{0, 3},
       {0x02, 0x01, 0x05},
       Response(ReadDiscreteInputsResponse{{true, false, true}})},
      {"fc3 three registers",
       ReadHoldingRegistersRequest{0x6B, 3},
       {0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64},
       Response(ReadHoldingRegistersResponse{words({0x022B, 0, 0x64})})},
      {"fc3 shorter reply is kept",
       ReadHoldingRegistersRequest{0, 4},
       {0x03, 0x02, 0x00, 0x07},
       Response(ReadHoldingRegistersResponse{words({7})})},
      {"fc3 quantity 0, empty reply",
       ReadHoldingRegistersRequest{0, 0},
       {0x03, 0x00},
       Response(ReadHoldingRegistersResponse{})},
      {"fc4 one register",
       ReadInputRegistersRequest{8, 1},
       {0x04, 0x02, 0x00, 0x0A},
       Response(ReadInputRegistersResponse{words({10})})},
      {"fc5 echo",
       WriteSingleCoilRequest{0xAC, true},
       {0x05, 0x00, 0xAC, 0xFF, 0x00},
       Response(WriteSingleCoilResponse{0xAC, true})},
      {"fc6 echo",
       WriteSingleRegisterRequest{1, 3},
       {0x06, 0x00, 0x01, 0x00, 0x03},
       Response(WriteSingleRegisterResponse{1, 3})},
      {"fc15 echo",
       WriteMultipleCoilsRequest{0x13, Bits(10, true)},
       {0x0F, 0x00, 0x13, 0x00, 0x0A},
       Response(WriteMultipleCoilsResponse{0x13, 10})},
      {"fc16 echo",
       WriteMultipleRegistersRequest{1, {1, 2}},
       {0x10, 0x00, 0x01, 0x00, 0x02},
       Response(WriteMultipleRegistersResponse{1, 2})},
      {"exception 02 to fc3",
       ReadHoldingRegistersRequest{0, 1},
       {0x83, 0x02},
       ExceptionResponse{0x03, ExceptionCode::IllegalDataAddress}},
      {"exception 0x0B to fc16",
       WriteMultipleRegistersRequest{1, {1}},
       {0x90, 0x0B},
       ExceptionResponse{0x10, ExceptionCode::GatewayTargetDeviceFailedToRespond}},
      {"unnamed exception code 0x42 is kept",
       WriteSingleCoilRequest{0, false},
       {0x85, 0x42},
       ExceptionResponse{0x05, static_cast<ExceptionCode>(0x42)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = adu(c.pdu);
    const auto r = decode_response(bytes, c.request);
    ASSERT_TRUE(std::holds_alternative<Decoded<ResponseAdu>>(r)) << describe(error_of(r));
    const auto& d = std::get<Decoded<ResponseAdu>>(r);
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(d.frame.transaction_id, 0x1234);
    EXPECT_EQ(d.frame.unit_id, 0x11);
    EXPECT_EQ(d.frame.body, c.expected);
  }
}

TEST(Frame, RejectsResponsesThatDoNotAnswerTheirRequest) {
  struct Case {
    const char* what;
    Request request;
    Bytes bytes;
    ProtocolErrc expected;
  };
  // The base function of an exception must match too: 0x84 means fc4, not fc3. Extra registers
  // fail while fewer pass. 8 coils take one byte, so two bytes fail. Echoed fields are compared
  // with the request, but an invalid coil value is reported as BadCoilValue before any echo check.
  const Case cases[] = {
      {"fc4 reply to fc3", ReadHoldingRegistersRequest{0, 1}, adu({0x04, 0x02, 0x00, 0x01}),
       ProtocolErrc::FunctionMismatch},
      {"exception of another function", ReadHoldingRegistersRequest{0, 1}, adu({0x84, 0x02}),
       ProtocolErrc::FunctionMismatch},
      {"more registers than asked", ReadHoldingRegistersRequest{0, 1}, adu({0x03, 0x04, 0, 1, 0, 2}),
       ProtocolErrc::ByteCountMismatch},
      {"odd register byte count", ReadHoldingRegistersRequest{0, 2}, adu({0x03, 0x03, 0, 1, 0}),
       ProtocolErrc::ByteCountMismatch},
      {"byte count beyond the data", ReadHoldingRegistersRequest{0, 2}, adu({0x03, 0x04, 0, 1}),
       ProtocolErrc::ByteCountMismatch},
      {"more coil bytes than asked", ReadCoilsRequest{0, 8}, adu({0x01, 0x02, 0xFF, 0x01}),
       ProtocolErrc::ByteCountMismatch},
      {"read reply without byte count", ReadCoilsRequest{0, 8}, adu({0x01}), ProtocolErrc::PduLengthMismatch},
      {"fc6 echoes another value", WriteSingleRegisterRequest{1, 3}, adu({0x06, 0x00, 0x01, 0x00, 0x04}),
       ProtocolErrc::EchoMismatch},
      {"fc5 echoes another address", WriteSingleCoilRequest{1, true}, adu({0x05, 0x00, 0x02, 0xFF, 0x00}),
       ProtocolErrc::EchoMismatch},
      {"fc5 echo with a bad coil value", WriteSingleCoilRequest{1, true}, adu({0x05, 0x00, 0x01, 0x12, 0x34}),
       ProtocolErrc::BadCoilValue},
      {"fc16 echoes another quantity", WriteMultipleRegistersRequest{1, {1, 2}}, adu({0x10, 0x00, 0x01, 0x00, 0x03}),
       ProtocolErrc::EchoMismatch},
      {"fc15 echo too short", WriteMultipleCoilsRequest{1, {true}}, adu({0x0F, 0x00, 0x01, 0x00}),
       ProtocolErrc::PduLengthMismatch},
      {"exception reply too long", ReadHoldingRegistersRequest{0, 1}, adu({0x83, 0x02, 0x00}),
       ProtocolErrc::PduLengthMismatch},
      {"protocol id 2",
       ReadHoldingRegistersRequest{0, 1},
       {0, 1, 0, 2, 0, 3, 1, 0x83, 0x02},
       ProtocolErrc::BadProtocolId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(decode_response(c.bytes, c.request)), std::error_code(c.expected));
  }
}

namespace {

// Valid frames of every kind, each with what decodes it.
struct ValidFrame {
  const char* what;
  Bytes bytes;
  std::optional<Request> answers;  // set for responses
};

// Covers requests, an unknown function, read replies, an echo and an exception, so the stream
// tests reach each decode path.
std::vector<ValidFrame> valid_frames() {
  return {
      {"fc3 request", adu({0x03, 0x00, 0x6B, 0x00, 0x03}), std::nullopt},
      {"fc16 request", adu({0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}), std::nullopt},
      {"fc15 request", adu({0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}), std::nullopt},
      {"unknown function request", adu({0x2B, 0x0E, 0x01, 0x00}), std::nullopt},
      {"fc3 response", adu({0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64}), ReadHoldingRegistersRequest{0x6B, 3}},
      {"fc1 response", adu({0x01, 0x02, 0xCD, 0x01}), ReadCoilsRequest{0x13, 10}},
      {"fc6 response", adu({0x06, 0x00, 0x01, 0x00, 0x03}), WriteSingleRegisterRequest{1, 3}},
      {"exception response", adu({0x83, 0x02}), ReadHoldingRegistersRequest{0, 1}},
  };
}

// A set `answers` means the frame is a response, so the decoder is chosen by that field.
bool needs_more(const ValidFrame& f, std::span<const std::uint8_t> prefix) {
  if (f.answers) return std::holds_alternative<NeedMore>(decode_response(prefix, *f.answers));
  return std::holds_alternative<NeedMore>(decode_request(prefix));
}

// Feeds `bytes` in chunks of `chunk` bytes to a growing buffer, as a socket would, and answers the consumed
// count of the first decoded frame (0 if none).
std::size_t decode_in_chunks(const ValidFrame& f, std::size_t chunk) {
  // The whole buffer is handed to the decoder each time and never trimmed, as a stream reader
  // would do before a frame completes.
  Bytes buffer;
  for (std::size_t at = 0; at < f.bytes.size(); at += chunk) {
    const auto end = std::min(f.bytes.size(), at + chunk);
    buffer.insert(buffer.end(), f.bytes.begin() + at, f.bytes.begin() + end);
    if (f.answers) {
      auto r = decode_response(buffer, *f.answers);
      if (auto* d = std::get_if<Decoded<ResponseAdu>>(&r)) return d->consumed;
      // Any error returns 0, and so does running out of bytes at 625, so the caller's EXPECT_EQ
      // against the frame size fails in both cases.
      if (!std::holds_alternative<NeedMore>(r)) return 0;
    } else {
      auto r = decode_request(buffer);
      if (auto* d = std::get_if<Decoded<RequestAdu>>(&r)) return d->consumed;
      if (!std::holds_alternative<NeedMore>(r)) return 0;
    }
  }
  return 0;
}

}  // namespace

TEST(Frame, EveryPrefixOfAValidFrameNeedsMoreBytes) {
  for (const auto& f : valid_frames()) {
    SCOPED_TRACE(f.what);
    // Runs from the empty prefix through the header-only prefix up to one byte short; the full
    // frame itself is left out.
    for (std::size_t n = 0; n < f.bytes.size(); ++n) {
      EXPECT_TRUE(needs_more(f, std::span(f.bytes).first(n))) << "prefix of " << n << " bytes";
    }
  }
}

TEST(Frame, EveryValidFrameDecodesInEveryChunkSizeAndLeavesTheNextFrameAlone) {
  for (const auto& f : valid_frames()) {
    SCOPED_TRACE(f.what);
    // The largest chunk delivers the whole frame at once, and chunk 1 feeds it byte by byte.
    for (std::size_t chunk = 1; chunk <= f.bytes.size(); ++chunk) {
      EXPECT_EQ(decode_in_chunks(f, chunk), f.bytes.size()) << "chunk size " << chunk;
    }
    // With a second frame behind it, only the first is consumed.
    auto two = f.bytes;
    two.insert(two.end(), f.bytes.begin(), f.bytes.end());
    // std::get throws unless the result is Decoded, which fails the test. A consumed count equal
    // to one frame shows that the decoder goes by the length field, not by the buffer size.
    const auto consumed = f.answers ? std::get<Decoded<ResponseAdu>>(decode_response(two, *f.answers)).consumed
                                    : std::get<Decoded<RequestAdu>>(decode_request(two)).consumed;
    EXPECT_EQ(consumed, f.bytes.size());
  }
}

TEST(Frame, EncodesResponsesAndExceptionsAndRefusesWhatDoesNotFitOneFrame) {
  struct Case {
    const char* what;
    std::variant<Response, ExceptionResponse> body;
    Bytes pdu;  // empty: FrameTooLarge
  };
  // 125 words take byte count 250 and a 252-byte PDU. 126 words would need a 254-byte PDU, which
  // encode_response refuses with FrameTooLarge.
  RegisterWords full(125, 0x0102);
  Bytes full_pdu{0x03, 250};
  for (int i = 0; i < 125; ++i) full_pdu.insert(full_pdu.end(), {0x01, 0x02});
  const Case cases[] = {
      {"fc3 three words",
       Response(ReadHoldingRegistersResponse{words({0x022B, 0, 0x64})}),
       {0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64}},
      {"fc3 no words", Response(ReadHoldingRegistersResponse{}), {0x03, 0x00}},
      {"fc3 125 words fits", Response(ReadHoldingRegistersResponse{full}), full_pdu},
      {"fc3 126 words does not", Response(ReadHoldingRegistersResponse{RegisterWords(126)}), {}},
      {"fc4 one word", Response(ReadInputRegistersResponse{words({10})}), {0x04, 0x02, 0x00, 0x0A}},
      {"fc1 ten bits",
       Response(ReadCoilsResponse{{true, false, true, true, false, false, true, true, true, false}}),
       {0x01, 0x02, 0xCD, 0x01}},
      {"fc2 2001 bits does not fit", Response(ReadDiscreteInputsResponse{Bits(2001)}), {}},
      {"fc5 echo", Response(WriteSingleCoilResponse{0xAC, true}), {0x05, 0x00, 0xAC, 0xFF, 0x00}},
      {"fc6 echo", Response(WriteSingleRegisterResponse{1, 3}), {0x06, 0x00, 0x01, 0x00, 0x03}},
      {"fc15 echo", Response(WriteMultipleCoilsResponse{0x13, 10}), {0x0F, 0x00, 0x13, 0x00, 0x0A}},
      {"fc16 echo", Response(WriteMultipleRegistersResponse{1, 2}), {0x10, 0x00, 0x01, 0x00, 0x02}},
      {"exception 01 to fc 0x2B", ExceptionResponse{0x2B, ExceptionCode::IllegalFunction}, {0xAB, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = encode_response(0x1234, 0x11, c.body);
    if (c.pdu.empty()) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), std::error_code(ProtocolErrc::FrameTooLarge));
    } else {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, adu(c.pdu));
    }
  }
  // The append form adds behind what is there and leaves the buffer alone on failure.
  Bytes buffer{0xAA};
  // append_response returns an error_code that is empty on success. The fc6 reply adds 7 header
  // bytes plus a 5-byte PDU, so the buffer goes from 1 to 13 bytes.
  EXPECT_FALSE(append_response(buffer, 1, 2, Response(WriteSingleRegisterResponse{1, 3})));
  EXPECT_EQ(buffer.size(), 1u + 12u);
  // On FrameTooLarge nothing is appended, so the size stays 13.
  EXPECT_EQ(append_response(buffer, 1, 2, Response(ReadHoldingRegistersResponse{RegisterWords(126)})),
            std::error_code(ProtocolErrc::FrameTooLarge));
  EXPECT_EQ(buffer.size(), 13u);
  // append_request also refuses an fc16 request with 124 registers, the same quantity
  // decode_request refuses.
  EXPECT_EQ(append_request(buffer, 1, 2, WriteMultipleRegistersRequest{0, std::vector<std::uint16_t>(124)}),
            std::error_code(ProtocolErrc::FrameTooLarge));
  EXPECT_EQ(buffer.size(), 13u);
}

TEST(Frame, ErrorCategoryIsNamedModbus) {
  // ProtocolErrc converts to std::error_code by itself, which puts it in the category named
  // "modbus".
  const std::error_code ec = ProtocolErrc::UnitIdMismatch;
  EXPECT_STREQ(ec.category().name(), "modbus");
  EXPECT_EQ(ec.message(), "unit id mismatch");
}
