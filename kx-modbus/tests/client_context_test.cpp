/*
 * Checks protocol::ClientContext, which sends Modbus TCP requests over one connected socket and
 * turns each reply into a RequestOutcome. The outcome is data at index 0, a device exception at 1,
 * a failure with an error code and message at 2, or a timeout at 3. Most tests use against(),
 * which pairs a ScriptedDevice script with a coroutine of client steps. The script reads raw
 * requests and writes chosen bytes, and against() also requires it to finish cleanly. The last
 * test drives eight functions against a libmodbus server and checks both the replies and the
 * server's own mapping.
 */
#include "protocol/client_context.hpp"

#include "protocol/error.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/pool.hpp"
#include "support/scripted_device.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>

using namespace kx::modbus::protocol;
using kx::modbus::testing::LibmodbusClient;
using kx::modbus::testing::LibmodbusServer;
using kx::modbus::testing::RawRequest;
using kx::modbus::testing::ScriptedDevice;
using kx::modbus::testing::ScriptedPeer;
using quorvane::async::testing::Pool;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// Unit id the client connects with by default; scripts that answer with unit + 1 provoke
// UnitIdMismatch.
constexpr std::uint8_t unit = 7;
constexpr auto deadline = std::chrono::seconds(5);  // generous: only the timeout cases wait for theirs

// Connects on the calling coroutine's executor and moves the open socket into the context; with
// use_awaitable a failed connect throws out of the coroutine.
net::awaitable<ClientContext> connect_to(std::uint16_t port, std::uint8_t unit_id = unit) {
  net::ip::tcp::socket socket(co_await net::this_coro::executor);
  co_await socket.async_connect({net::ip::make_address("127.0.0.1"), port}, net::use_awaitable);
  co_return ClientContext(std::move(socket), unit_id);
}

// Register words of a fc3 reply PDU.
Bytes fc3_reply(std::initializer_list<std::uint16_t> words) {
  // The byte count is two per word, so fc3_reply({1, 2}) gives 03 04 00 01 00 02.
  Bytes pdu{0x03, static_cast<std::uint8_t>(2 * words.size())};
  // High byte first, the order Modbus puts register words on the wire.
  for (auto w : words) pdu.insert(pdu.end(), {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
  return pdu;
}

template <class T>
std::string outcome_name(const RequestOutcome<T>& o) {
  // Text for failure messages; the index order follows the four outcomes, and any index past 2
  // prints as timeout.
  switch (o.index()) {
    case 0:
      return "data";
    case 1:
      return "exception " + std::to_string(static_cast<int>(std::get<1>(o)));
    case 2:
      return "failure: " + std::get<2>(o).message;
    default:
      return "timeout";
  }
}

// Runs `steps(ctx)` against a scripted device and checks the script ran through.
template <class Steps>
void against(ScriptedDevice::Script script, Steps steps) {
  Pool pool(2);
  ScriptedDevice device(std::move(script));
  // Port and steps are coroutine parameters, not captures, so they are copied into the coroutine
  // frame and stay valid after the temporary lambda object is destroyed.
  pool.run([](std::uint16_t port, Steps steps) -> net::awaitable<void> {
    auto ctx = co_await connect_to(port);
    co_await steps(ctx);
  }(device.port(), std::move(steps)));
  // join gives the script's error text, so an empty string is the pass condition.
  EXPECT_EQ(device.join(), "");
}

}  // namespace

// Three reads of registers 10..11. Each request must carry unit 7 and PDU 03 000A 0002, and the
// device answers 100 + i and 0xBEEF from the same loop index as the client expects.
TEST(ClientContext, ReadsWithIncreasingTransactionIdsAndItsUnitId) {
  std::vector<RawRequest> seen;
  against(
      [&](ScriptedPeer& peer) {
        for (std::uint16_t i = 0; i < 3; ++i) {
          auto r = peer.read_request();
          seen.push_back(r);
          peer.reply(r.transaction_id, r.unit_id, fc3_reply({static_cast<std::uint16_t>(100 + i), 0xBEEF}));
        }
      },
      [](ClientContext& ctx) -> net::awaitable<void> {
        for (std::uint16_t i = 0; i < 3; ++i) {
          auto o = co_await ctx.read_holding_registers(10, 2, deadline);
          EXPECT_EQ(o.index(), 0u) << outcome_name(o);
          // Leaves after a non-data outcome, since std::get<0> would throw on any other
          // alternative.
          if (o.index() != 0) co_return;
          EXPECT_EQ(std::get<0>(o), (RegisterWords{static_cast<std::uint16_t>(100 + i), 0xBEEF}));
        }
      });
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].unit_id, unit);
    EXPECT_EQ(seen[i].pdu, (Bytes{0x03, 0x00, 0x0A, 0x00, 0x02}));
    if (i > 0) {
      // Only strict increase is required, not steps of one.
      EXPECT_GT(seen[i].transaction_id, seen[i - 1].transaction_id);
    }
  }
}

TEST(ClientContext, EndsEachRequestInExactlyOneOfTheFourOutcomes) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPeer&, const RawRequest&)> device;
    std::size_t outcome;  // 0 data, 1 exception, 2 failure, 3 timeout
    std::optional<ExceptionCode> code;
    std::error_code error;
  };
  // Each case scripts one reply to a single 300 ms read of two registers; where a case names an
  // error, the failure's code and its message text must both match it.
  const Case cases[] = {
      {"exception 02",
       [](ScriptedPeer& p, const RawRequest& r) {
         // 0x83 is function 3 with the exception bit 0x80 set; 02 is the exception code.
         p.reply(r.transaction_id, r.unit_id, {0x83, 0x02});
       },
       1,
       ExceptionCode::IllegalDataAddress,
       {}},
      {"reply after the deadline",
       [](ScriptedPeer& p, const RawRequest& r) {
         // 600 ms is twice the 300 ms deadline below, so the good reply comes too late.
         p.sleep(600ms);
         p.reply(r.transaction_id, r.unit_id, fc3_reply({1, 2}));
       },
       3,
       std::nullopt,
       {}},
      {"reply from another unit id",
       [](ScriptedPeer& p, const RawRequest& r) {
         p.reply(r.transaction_id, unit + 1, fc3_reply({1, 2}));
       },
       2, std::nullopt, ProtocolErrc::UnitIdMismatch},
      {"reply of another function",
       [](ScriptedPeer& p, const RawRequest& r) {
         // A well-formed function 4 reply answering a function 3 request.
         p.reply(r.transaction_id, r.unit_id, {0x04, 0x02, 0, 1});
       },
       2, std::nullopt, ProtocolErrc::FunctionMismatch},
      {"byte count beyond the data",
       [](ScriptedPeer& p, const RawRequest& r) {
         // Byte count 4 promises two words, yet only one follows.
         p.reply(r.transaction_id, r.unit_id, {0x03, 0x04, 0, 1});
       },
       2, std::nullopt, ProtocolErrc::ByteCountMismatch},
      {"garbage header",
       [](ScriptedPeer& p, const RawRequest&) {
         // Bytes 2 and 3 form the protocol id, here 0xABCD where Modbus TCP requires 0.
         p.send_raw({0, 1, 0xAB, 0xCD, 0, 3, 7, 3, 0});
       },
       2, std::nullopt, ProtocolErrc::BadProtocolId},
      {"transaction id ahead of ours",
       [](ScriptedPeer& p, const RawRequest& r) {
         // The cast keeps the sum inside 16 bits, so the id names a request the client never sent.
         p.reply(static_cast<std::uint16_t>(r.transaction_id + 100), r.unit_id, fc3_reply({1, 2}));
       },
       2, std::nullopt, ProtocolErrc::UnexpectedTransactionId},
      {"close in the middle of the reply",
       [](ScriptedPeer& p, const RawRequest& r) {
         // Header length 7 covers the unit id plus six PDU bytes, but only the unit id and the
         // function code arrive before the close.
         p.send_raw({static_cast<std::uint8_t>(r.transaction_id >> 8), static_cast<std::uint8_t>(r.transaction_id), 0,
                     0, 0, 7, unit, 0x03});
         p.close();
       },
       2, std::nullopt, ProtocolErrc::ConnectionClosed},
      {"short reply then silence",
       [](ScriptedPeer& p, const RawRequest& r) {
         // Again length 7, but only function, byte count 4 and one data byte arrive. The client is
         // left waiting for the rest, so this ends as a timeout, not a failure.
         p.send_raw({static_cast<std::uint8_t>(r.transaction_id >> 8), static_cast<std::uint8_t>(r.transaction_id), 0,
                     0, 0, 7, unit, 0x03, 0x04, 0x00});
         p.sleep(600ms);
       },
       3,
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a timeout so the variable holds a value before the steps assign one.
    RequestOutcome<RegisterWords> outcome = RequestTimeout{};
    against([&](ScriptedPeer& peer) { c.device(peer, peer.read_request()); },
            [&outcome](ClientContext& ctx) -> net::awaitable<void> {
              auto o = co_await ctx.read_holding_registers(0, 2, 300ms);
              outcome = std::move(o);
            });
    // ASSERT ends the test on a wrong alternative, because the std::get calls below would throw.
    ASSERT_EQ(outcome.index(), c.outcome) << outcome_name(outcome);
    if (c.code) {
      EXPECT_EQ(std::get<1>(outcome), *c.code);
    }
    // A default error_code converts to false, so only the failure cases check code and message.
    if (c.error) {
      EXPECT_EQ(std::get<2>(outcome).error, c.error);
      EXPECT_EQ(std::get<2>(outcome).message, c.error.message());
    }
  }
}

// The 200 ms read times out while the script still blocks on the second request. The late 0xDEAD
// reply then arrives after the second request is on the wire, and only its older transaction id
// tells it apart.
TEST(ClientContext, DropsALateReplyToATimedOutRequestAndTakesTheRightOne) {
  against(
      [](ScriptedPeer& peer) {
        const auto first = peer.read_request();
        // No answer in time. The second request arrives; only then the late answer to the first goes out,
        // followed by the real answer to the second.
        const auto second = peer.read_request();
        peer.reply(first.transaction_id, first.unit_id, fc3_reply({0xDEAD}));
        peer.reply(second.transaction_id, second.unit_id, fc3_reply({0x0042}));
      },
      [](ClientContext& ctx) -> net::awaitable<void> {
        // Expires while the device still withholds the first answer.
        auto first = co_await ctx.read_holding_registers(0, 1, 200ms);
        EXPECT_EQ(first.index(), 3u) << outcome_name(first);
        auto second = co_await ctx.read_holding_registers(0, 1, deadline);
        EXPECT_EQ(second.index(), 0u) << outcome_name(second);
        if (second.index() == 0) {
          EXPECT_EQ(std::get<0>(second), RegisterWords{0x0042});
        }
      });
}

TEST(ClientContext, StaysUsableAfterAFailureAndShutsDown) {
  against(
      [](ScriptedPeer& peer) {
        auto r = peer.read_request();
        peer.reply(r.transaction_id, unit + 1, fc3_reply({1}));  // wrong unit: a failure, frame consumed
        r = peer.read_request();
        // Function 6 echo of address 5 and value 0x1234, the reply to the write below.
        peer.reply(r.transaction_id, r.unit_id, {0x06, 0x00, 0x05, 0x12, 0x34});
        // Passes only once the client's shutdown has closed the socket.
        EXPECT_TRUE(peer.wait_for_close());
      },
      [](ClientContext& ctx) -> net::awaitable<void> {
        auto bad = co_await ctx.read_holding_registers(0, 1, deadline);
        // The wrong-unit failure must leave the stream in step for the write that follows.
        EXPECT_EQ(bad.index(), 2u) << outcome_name(bad);
        auto write = co_await ctx.write_single_register(5, 0x1234, deadline);
        EXPECT_EQ(write.index(), 0u) << outcome_name(write);
        EXPECT_TRUE(ctx.shutdown().has_value());
        // After shutdown a request must end as a failure, not as a timeout or an exception.
        auto after = co_await ctx.read_holding_registers(0, 1, deadline);
        EXPECT_EQ(after.index(), 2u) << outcome_name(after);
      });
}

namespace {

// Every outcome is stored so the checks run on the test thread once the coroutine has returned.
struct InteropOutcomes {
  RequestOutcome<RegisterWords> holding, input, written_back, out_of_range;
  RequestOutcome<Bits> discrete, coils;
  std::vector<RequestOutcome<kx::modbus::Unit>> writes;
  bool shut_down = false;
};

net::awaitable<InteropOutcomes> exercise_every_function(std::uint16_t port) {
  InteropOutcomes out;
  auto ctx = co_await connect_to(port, 1);
  out.holding = co_await ctx.read_holding_registers(10, 3, deadline);
  out.input = co_await ctx.read_input_registers(0, 2, deadline);
  out.discrete = co_await ctx.read_discrete_inputs(0, 7, deadline);
  // Writes come before the reads of coils and registers, so those reads show them.
  out.writes.push_back(co_await ctx.write_single_coil(3, true, deadline));
  Bits three_coils(3, true);
  // Coils 8, 9 and 10 are written on, off, on.
  three_coils[1] = false;
  out.writes.push_back(co_await ctx.write_multiple_coils(8, three_coils, deadline));
  // Coils 0..10 cover both the single coil at 3 and the three at 8..10.
  out.coils = co_await ctx.read_coils(0, 11, deadline);
  out.writes.push_back(co_await ctx.write_single_register(0, 0xABCD, deadline));
  std::vector<std::uint16_t> words(3);
  words[0] = 1;
  words[1] = 2;
  words[2] = 3;
  out.writes.push_back(co_await ctx.write_multiple_registers(1, words, deadline));
  // Registers 0..3 read back the single write at 0 and the multiple write at 1..3.
  out.written_back = co_await ctx.read_holding_registers(0, 4, deadline);
  // Registers 60..69 reach past the end of the server's holding table, which libmodbus answers
  // with exception 02.
  out.out_of_range = co_await ctx.read_holding_registers(60, 10, deadline);
  out.shut_down = ctx.shutdown().has_value();
  co_return out;
}

template <class T>
T data_of(const RequestOutcome<T>& o) {
  EXPECT_EQ(o.index(), 0u) << outcome_name(o);
  return o.index() == 0 ? std::get<0>(o) : T{};
}

}  // namespace

TEST(ClientContext, TalksToALibmodbusServerWithEveryFunction) {
  LibmodbusServer server(64, 64, 64, 64);
  server.with_mapping([](modbus_mapping_t& m) {
    for (int i = 0; i < 64; ++i) {
      // Holding register i holds 1000 + i, input register i holds 2000 + i.
      m.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
      m.tab_input_registers[i] = static_cast<std::uint16_t>(2000 + i);
      // Discrete input i is on when i is a multiple of 3, so inputs 0..6 read 1, 0, 0, 1, 0, 0, 1.
      m.tab_input_bits[i] = static_cast<std::uint8_t>(i % 3 == 0);
    }
  });
  Pool pool(2);
  const auto out = pool.run(exercise_every_function(server.port()));
  EXPECT_EQ(data_of(out.holding), (RegisterWords{1010, 1011, 1012}));
  EXPECT_EQ(data_of(out.input), (RegisterWords{2000, 2001}));
  EXPECT_EQ(data_of(out.discrete), (Bits{true, false, false, true, false, false, true}));
  // Every write must end in data, the Unit alternative.
  for (const auto& w : out.writes) EXPECT_EQ(w.index(), 0u) << outcome_name(w);
  // Coils on: 3 from the single write, 8 and 10 from the multiple write; 9 was written off.
  EXPECT_EQ(data_of(out.coils), (Bits{false, false, false, true, false, false, false, false, true, false, true}));
  EXPECT_EQ(data_of(out.written_back), (RegisterWords{0xABCD, 1, 2, 3}));
  // ASSERT, since std::get<1> below would throw on another alternative.
  ASSERT_EQ(out.out_of_range.index(), 1u) << outcome_name(out.out_of_range);
  EXPECT_EQ(std::get<1>(out.out_of_range), ExceptionCode::IllegalDataAddress);
  EXPECT_TRUE(out.shut_down);
  // Checks the server's own tables too, not only what the client read back.
  server.with_mapping([](modbus_mapping_t& m) {
    EXPECT_EQ(m.tab_bits[3], 1);
    EXPECT_EQ(m.tab_registers[0], 0xABCD);
  });
}
