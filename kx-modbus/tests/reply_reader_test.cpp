#include "protocol/reply_reader.hpp"

#include "protocol/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace kx::modbus::protocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t tid = 0x0105;
constexpr std::uint8_t unit = 0x11;
const Request read_two = ReadHoldingRegistersRequest{10, 2};

Bytes frame(std::uint16_t transaction_id, std::uint8_t unit_id, const Bytes& pdu) {
  const auto length = pdu.size() + 1;
  const std::uint8_t header[] = {static_cast<std::uint8_t>(transaction_id >> 8), static_cast<std::uint8_t>(transaction_id),
                                 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), unit_id};
  // Sized up front: g++ 12 at -O2 mistakes an insert after the 7 header bytes for an overflow.
  Bytes out(sizeof header + pdu.size());
  std::copy(std::begin(header), std::end(header), out.begin());
  std::copy(pdu.begin(), pdu.end(), out.begin() + sizeof header);
  return out;
}

Bytes words_pdu(std::uint16_t a, std::uint16_t b) {
  return {0x03, 0x04, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
          static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)};
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ResponseAdu words_reply(std::uint16_t a, std::uint16_t b) {
  return ResponseAdu{tid, unit, Response{ReadHoldingRegistersResponse{RegisterWords{a, b}}}};
}

// What the reader made of a stream: the frames it passed over, then its one answer, or need-more at the end.
struct Seen {
  std::size_t stale = 0;
  std::optional<ResponseAdu> reply;
  std::error_code error;
  bool need_more = false;  // the bytes ended before an answer
  std::size_t fed = 0;     // bytes given to the reader
};

std::string describe(const Seen& r) {
  std::string out = std::to_string(r.stale) + " stale, ";
  if (r.reply) return out + "a reply";
  if (r.error) return out + "error " + r.error.message();
  return out + (r.need_more ? "need more" : "nothing");
}

// Asks for steps until the reader needs more bytes or answers; false once it has answered.
bool drain(ReplyReader& reader, Seen& run) {
  for (;;) {
    auto step = reader.next();
    if (std::holds_alternative<NeedMore>(step)) return true;
    if (auto* stale = std::get_if<StaleFrame>(&step)) {
      EXPECT_GT(stale->size, 0u);
      ++run.stale;
      continue;
    }
    if (auto* reply = std::get_if<ResponseAdu>(&step)) run.reply = std::move(*reply);
    if (auto* ec = std::get_if<std::error_code>(&step)) run.error = *ec;
    return false;
  }
}

// Feeds `bytes` as a socket hands them over, `chunk` bytes at most per read, through the reader's own buffer.
bool feed(ReplyReader& reader, const Bytes& bytes, std::size_t chunk, Seen& run) {
  std::size_t at = 0;
  while (drain(reader, run)) {
    if (at == bytes.size()) {
      run.need_more = true;
      return true;
    }
    const auto room = reader.space();
    EXPECT_GE(room.size(), max_adu_size) << "room for a whole frame once the reader needs more";
    const auto n = std::min({chunk, room.size(), bytes.size() - at});
    std::memcpy(room.data(), bytes.data() + at, n);
    reader.commit(n);
    at += n;
    run.fed += n;
  }
  return false;
}

// The bytes of one exchange: those that arrived before the request went out, and those after.
struct Case {
  const char* what;
  Bytes before;
  Bytes after;
  std::size_t stale;
  std::optional<ResponseAdu> reply;  // the answer: this reply, or `error`
  std::error_code error = {};
};

std::vector<Case> cases() {
  const Bytes reply = frame(tid, unit, words_pdu(1, 2));
  const Bytes impostor = frame(tid, unit, words_pdu(0xDE, 0xAD));  // the request's own id, sent before it
  return {
      {"the reply alone", {}, reply, 0, words_reply(1, 2)},
      {"an exception reply", {}, frame(tid, unit, {0x83, 0x02}), 0,
       ResponseAdu{tid, unit, ExceptionResponse{0x03, ExceptionCode::IllegalDataAddress}}},
      {"a late reply to the request before, then the reply",
       {},
       join({frame(tid - 1, unit, words_pdu(9, 9)), reply}),
       1,
       words_reply(1, 2)},
      {"late replies of ids behind ours across the wrap of 2^16",
       {},
       join({frame(0xFFFF, unit, words_pdu(9, 9)), frame(tid - 0x7FFF, unit, words_pdu(9, 9)), reply}),
       2,
       words_reply(1, 2)},
      {"a frame with the request's own id that arrived before the request", impostor, reply, 1, words_reply(1, 2)},
      {"frames of every id that arrived before the request, one in pieces",
       join({frame(tid + 1, 0x99, {0x2B}), impostor, Bytes(impostor.begin(), impostor.begin() + 3)}),
       join({Bytes(impostor.begin() + 3, impostor.end()), reply}),
       3,
       words_reply(1, 2)},
      {"only the header arrived before the request, its body after",
       Bytes(impostor.begin(), impostor.begin() + 7),
       join({Bytes(impostor.begin() + 7, impostor.end()), reply}),
       1,
       words_reply(1, 2)},
      {"a frame behind the reply is left for later", {}, join({reply, frame(tid + 1, unit, {0x2B})}), 0,
       words_reply(1, 2)},
      {"an id ahead of ours", {}, frame(tid + 1, unit, words_pdu(1, 2)), 0, std::nullopt,
       ProtocolErrc::UnexpectedTransactionId},
      {"an id no request of ours carried, far ahead", {}, frame(tid + 0x8000, unit, words_pdu(1, 2)), 0, std::nullopt,
       ProtocolErrc::UnexpectedTransactionId},
      {"another unit id", {}, frame(tid, unit + 1, words_pdu(1, 2)), 0, std::nullopt, ProtocolErrc::UnitIdMismatch},
      {"another function", {}, frame(tid, unit, {0x04, 0x02, 0, 1}), 0, std::nullopt, ProtocolErrc::FunctionMismatch},
      {"more words than asked for", {}, frame(tid, unit, {0x03, 0x06, 0, 1, 0, 2, 0, 3}), 0, std::nullopt,
       ProtocolErrc::ByteCountMismatch},
      {"a protocol id that is not 0", {}, {0x01, 0x05, 0xAB, 0xCD, 0, 3, unit, 0x03, 0}, 0, std::nullopt,
       ProtocolErrc::BadProtocolId},
      {"a length below 2", {}, {0x01, 0x05, 0, 0, 0, 1, unit}, 0, std::nullopt, ProtocolErrc::BadLength},
      {"a length above 254 among the frames before the request", {0x00, 0x07, 0, 0, 0x01, 0x00, unit}, reply, 0,
       std::nullopt, ProtocolErrc::BadLength},
  };
}

void check(const Case& c, const Seen& run) {
  EXPECT_FALSE(run.need_more) << describe(run);
  EXPECT_EQ(run.stale, c.stale) << describe(run);
  EXPECT_EQ(run.reply, c.reply) << describe(run);
  EXPECT_EQ(run.error, c.error) << describe(run);
}

}  // namespace

// The bytes that arrived before the request went out are stale whether the reader had been fed them already or
// they were still waiting in the system (`unread`) when the request went out.
TEST(ReplyReader, AnswersEachStreamWithItsStaleFramesAndOneReplyOrError) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    {
      SCOPED_TRACE("fed before the request");
      ReplyReader reader;
      Seen run;
      if (feed(reader, c.before, c.before.size() + 1, run)) {
        run.need_more = false;
        reader.expect(tid, unit, read_two);
        feed(reader, c.after, c.after.size() + 1, run);
      }
      check(c, run);
      EXPECT_FALSE(reader.awaiting());
    }
    {
      SCOPED_TRACE("still unread when the request went out");
      ReplyReader reader;
      reader.expect(tid, unit, read_two, c.before.size());
      Seen run;
      feed(reader, join({c.before, c.after}), c.before.size() + c.after.size(), run);
      check(c, run);
    }
  }
}

TEST(ReplyReader, EveryPrefixOfAnExchangeNeedsMoreBytes) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto stream = join({c.before, c.after});
    // Byte by byte: the answer comes with the last byte of its frame, and no earlier.
    ReplyReader whole;
    whole.expect(tid, unit, read_two, c.before.size());
    Seen byte_by_byte;
    feed(whole, stream, 1, byte_by_byte);
    check(c, byte_by_byte);
    for (std::size_t n = 0; n < byte_by_byte.fed; ++n) {
      ReplyReader reader;
      reader.expect(tid, unit, read_two, c.before.size());
      Seen run;
      feed(reader, Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)), n + 1, run);
      EXPECT_TRUE(run.need_more) << "prefix of " << n << " bytes: " << describe(run);
      EXPECT_TRUE(reader.awaiting());
    }
  }
}

TEST(ReplyReader, EveryChunkingGivesTheSameAnswer) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto stream = join({c.before, c.after});
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      ReplyReader reader;
      reader.expect(tid, unit, read_two, c.before.size());
      Seen run;
      feed(reader, stream, chunk, run);
      check(c, run);
    }
  }
}

// A peer that floods the connection with frames: the reader passes over any number of them in its fixed buffer,
// whole frames of the largest size included, and still finds the reply behind them.
TEST(ReplyReader, PassesOverAFloodOfLargestFramesInItsOwnBuffer) {
  Bytes largest_pdu(max_pdu_size, 0x5A);
  largest_pdu[0] = 0x2B;  // a function of the device's own; only its length matters here
  Bytes flood;
  for (int i = 0; i < 40; ++i) {
    const auto f = frame(static_cast<std::uint16_t>(tid - 1 - i), unit, largest_pdu);
    ASSERT_EQ(f.size(), max_adu_size);
    flood.insert(flood.end(), f.begin(), f.end());
  }
  const auto before = Bytes(flood.begin(), flood.begin() + 3 * max_adu_size + 100);  // in the middle of a frame
  const auto stream = join({flood, frame(tid, unit, words_pdu(7, 8))});
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, max_adu_size - 1, max_adu_size, 4 * max_adu_size,
                                  stream.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    ReplyReader reader;
    reader.expect(tid, unit, read_two, before.size());
    Seen run;
    feed(reader, stream, chunk, run);
    EXPECT_EQ(run.stale, 40u);
    EXPECT_EQ(run.reply, words_reply(7, 8)) << describe(run);
  }
}

// Requests one after the other on one stream: a reply that came too late for its own request is passed over by
// the next one, and so is a reply that arrives twice; bytes the reader was given are never lost between requests.
TEST(ReplyReader, KeepsTheStreamInStepAcrossRequests) {
  const auto late = frame(tid, unit, words_pdu(1, 2));
  const std::uint16_t next = tid + 1;
  const Request write_one = WriteSingleRegisterRequest{5, 0x1234};
  const auto echo = frame(next, unit, {0x06, 0x00, 0x05, 0x12, 0x34});

  ReplyReader reader;
  reader.expect(tid, unit, read_two);
  Seen first;
  feed(reader, Bytes(late.begin(), late.begin() + 3), 64, first);  // then the request's deadline passes
  EXPECT_TRUE(first.need_more);

  reader.expect(next, unit, write_one);
  Seen second;
  feed(reader, join({Bytes(late.begin() + 3, late.end()), echo}), 5, second);
  ASSERT_TRUE(second.reply.has_value()) << describe(second);
  EXPECT_EQ(second.stale, 1u) << "the late reply, begun before the second request";
  EXPECT_EQ(second.reply->transaction_id, next);
  EXPECT_EQ(second.reply->body, (std::variant<Response, ExceptionResponse>(WriteSingleRegisterResponse{5, 0x1234})));
  EXPECT_FALSE(reader.awaiting());

  Seen after;
  EXPECT_TRUE(feed(reader, echo, 5, after));
  EXPECT_EQ(after.stale, 1u) << "the echo sent twice answers nothing";
}
