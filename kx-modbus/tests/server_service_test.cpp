// slave_service_call without sockets: results, log entries, exceptions and bank contents per request kind.
#include "slave_service.hpp"

#include <quorvane/async/timestamp.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>
#include <thread>

using namespace kx::modbus;
using namespace kx::modbus::protocol;
namespace net = boost::asio;

namespace {

// A bank whose register i holds 1000 + i, so a read shows which registers it took.
RegisterBank patterned_bank(std::size_t size) {
  RegisterBank bank(size);
  auto guard = bank.lock();
  // The cast keeps 1000 + i modulo 65536, so in a bank of 65535 registers the values wrap past
  // register 64535: register 65534 holds 66534 − 65536 = 998. The expected reads below apply the
  // same cast, so they agree.
  for (std::size_t i = 0; i < size; ++i) guard.words()[i] = static_cast<std::uint16_t>(1000 + i);
  return bank;
}

std::vector<std::uint16_t> contents(const RegisterBank& bank) {
  // Copies every word while the lock is held, so the snapshot is taken as a whole and its length
  // equals the bank size (empty for a bank of 0).
  auto guard = bank.lock();
  return {guard.words().begin(), guard.words().end()};
}

// Every entry sent on a channel whose senders are all gone, in send order.
std::vector<SlaveLogEntry> drain(net::io_context& io, quorvane::async::Receiver<SlaveLogEntry>& rx) {
  // The coroutine takes the receiver and the result vector as parameters, not captures, so the
  // references sit in its own frame; both objects live in drain's frame until run() below returns.
  std::vector<SlaveLogEntry> entries;
  net::co_spawn(
      io,
      [](quorvane::async::Receiver<SlaveLogEntry>& r, std::vector<SlaveLogEntry>& out) -> net::awaitable<void> {
        for (;;) {
          auto entry = co_await r.recv();
          // An empty result ends the loop; by the rule above, that comes once every sender is
          // gone, and the coroutine's end lets run() return.
          if (!entry) co_return;
          out.push_back(std::move(*entry));
        }
      }(rx, entries),
      net::detached);
  // restart() clears a stopped state left by any earlier run() on this context, without which
  // run() would return at once.
  io.restart();
  io.run();
  return entries;
}

// The outcome of a single call: its answer, the log entries it sent and the bank afterwards.
struct Served {
  ServiceResult result;
  std::vector<SlaveLogEntry> log;
  std::vector<std::uint16_t> bank;
};

// A fresh patterned bank and a fresh channel per call, so no case sees another's writes or
// entries.
Served serve_once(std::size_t bank_size, const Request& request) {
  net::io_context io;
  auto [tx, rx] = quorvane::async::make_unbounded_channel<SlaveLogEntry>(io.get_executor());
  auto bank = patterned_bank(bank_size);
  // The service sits in an optional only so it can be destroyed before draining: the sender moved
  // into it then goes with it, and drain's loop can end instead of waiting on a live sender.
  std::optional<SlaveService> service(SlaveService{bank, std::move(tx)});
  auto result = slave_service_call(*service, request);
  service.reset();
  return {std::move(result), drain(io, rx), contents(bank)};
}

// Expected fields of the one log entry; a single write logs quantity 1.
struct Expect {
  std::uint8_t function_code;
  std::uint16_t address;
  std::uint16_t quantity;
  std::string message;
};

// written lists (index, value) pairs laid over the patterned contents to give the expected bank;
// empty means the bank must be unchanged.
struct Case {
  std::string name;
  std::size_t bank_size;
  Request request;
  ServiceResult result;
  std::optional<Expect> entry;  // none: no log entry at all
  std::vector<std::pair<std::size_t, std::uint16_t>> written;
};

// Builds the successful answer to a holding-register read, wrapped as a Response so it compares
// with a ServiceResult like the exception cases.
Response read_of(std::initializer_list<std::uint16_t> words) {
  ReadHoldingRegistersResponse r;
  r.values.assign(words.begin(), words.end());
  return r;
}

std::vector<Case> cases() {
  // Builds the optional log entry of a refused request: refused reads and writes still leave one
  // entry, unlike unsupported functions, which leave none.
  const auto rejected = [](std::uint8_t fc, std::uint16_t a, std::uint16_t q, std::string m) {
    return std::optional<Expect>(Expect{fc, a, q, std::move(m)});
  };
  // Ends are written as address + quantity, one past the last register, and a range passes when
  // that end is at most the bank size: 97 + 3 = 100 passes for a bank of 100, 98 + 5 = 103 does
  // not. The end is computed wider than 16 bits, so 65535 + 2 shows as 65537 rather than wrapping
  // to 1. A quantity above 125 is refused with IllegalDataValue before the range is looked at.
  return {
      {"read inside",
       100,
       ReadHoldingRegistersRequest{5, 3},
       read_of({1005, 1006, 1007}),
       Expect{3, 5, 3, "Read holding regs 5..8 (3 words)"},
       {}},
      {"read up to the end",
       100,
       ReadHoldingRegistersRequest{97, 3},
       read_of({1097, 1098, 1099}),
       Expect{3, 97, 3, "Read holding regs 97..100 (3 words)"},
       {}},
      {"read straddling the end",
       100,
       ReadHoldingRegistersRequest{98, 5},
       ExceptionCode::IllegalDataAddress,
       rejected(3, 98, 5, "Read rejected: 98..103 out of range (max 100)"),
       {}},
      {"read one past the end",
       100,
       ReadHoldingRegistersRequest{99, 2},
       ExceptionCode::IllegalDataAddress,
       rejected(3, 99, 2, "Read rejected: 99..101 out of range (max 100)"),
       {}},
      {"read starting at the end",
       100,
       ReadHoldingRegistersRequest{100, 5},
       ExceptionCode::IllegalDataAddress,
       rejected(3, 100, 5, "Read rejected: 100..105 out of range (max 100)"),
       {}},
      {"read far beyond the end, end computed beyond 16 bits",
       100,
       ReadHoldingRegistersRequest{65535, 2},
       ExceptionCode::IllegalDataAddress,
       rejected(3, 65535, 2, "Read rejected: 65535..65537 out of range (max 100)"),
       {}},
      {"read of quantity 0 inside",
       100,
       ReadHoldingRegistersRequest{10, 0},
       read_of({}),
       Expect{3, 10, 0, "Read holding regs 10..10 (0 words)"},
       {}},
      {"read of quantity 0 at the end",
       100,
       ReadHoldingRegistersRequest{100, 0},
       read_of({}),
       Expect{3, 100, 0, "Read holding regs 100..100 (0 words)"},
       {}},
      {"read of quantity 0 beyond the end",
       100,
       ReadHoldingRegistersRequest{101, 0},
       ExceptionCode::IllegalDataAddress,
       rejected(3, 101, 0, "Read rejected: 101..101 out of range (max 100)"),
       {}},
      {"read of 125 up to the last of 65535 registers",
       65535,
       ReadHoldingRegistersRequest{65410, 125},
       [] {
         ReadHoldingRegistersResponse r;
         // The expected words wrap just as patterned_bank's do: register 65410 holds 66410 − 65536
         // = 874, register 65534 holds 998.
         for (std::size_t a = 65410; a < 65535; ++a) r.values.push_back(static_cast<std::uint16_t>(1000 + a));
         return Response(r);
       }(),
       Expect{3, 65410, 125, "Read holding regs 65410..65535 (125 words)"},
       {}},
      {"read across the top of a full bank",
       65535,
       ReadHoldingRegistersRequest{65533, 125},
       ExceptionCode::IllegalDataAddress,
       rejected(3, 65533, 125, "Read rejected: 65533..65658 out of range (max 65535)"),
       {}},
      {"read of 126 inside the bank: more than one response carries, refused and logged as refused",
       300,
       ReadHoldingRegistersRequest{10, 126},
       ExceptionCode::IllegalDataValue,
       rejected(3, 10, 126, "Read rejected: 10..136 too long (max 125)"),
       {}},
      {"read of 126 across the end: the quantity is checked first",
       100,
       ReadHoldingRegistersRequest{0, 126},
       ExceptionCode::IllegalDataValue,
       rejected(3, 0, 126, "Read rejected: 0..126 too long (max 125)"),
       {}},
      {"read of 65535 from 65535",
       65535,
       ReadHoldingRegistersRequest{65535, 65535},
       ExceptionCode::IllegalDataValue,
       rejected(3, 65535, 65535, "Read rejected: 65535..131070 too long (max 125)"),
       {}},
      {"read of 125 inside the bank is served",
       300,
       ReadHoldingRegistersRequest{175, 125},
       [] {
         ReadHoldingRegistersResponse r;
         // Registers 175..299 hold 1175..1299: the last 125 of a bank of 300, so the read ends
         // exactly at the bank's size.
         for (std::uint16_t a = 175; a < 300; ++a) r.values.push_back(static_cast<std::uint16_t>(1000 + a));
         return Response(r);
       }(),
       Expect{3, 175, 125, "Read holding regs 175..300 (125 words)"},
       {}},
      {"read on an empty bank",
       0,
       ReadHoldingRegistersRequest{0, 1},
       ExceptionCode::IllegalDataAddress,
       rejected(3, 0, 1, "Read rejected: 0..1 out of range (max 0)"),
       {}},

      {"single write at the last register",
       100,
       WriteSingleRegisterRequest{99, 7},
       WriteSingleRegisterResponse{99, 7},
       Expect{6, 99, 1, "Write single reg 99 = 7"},
       {{99, 7}}},
      {"single write of 65535 at 0",
       100,
       WriteSingleRegisterRequest{0, 65535},
       WriteSingleRegisterResponse{0, 65535},
       Expect{6, 0, 1, "Write single reg 0 = 65535"},
       {{0, 65535}}},
      {"single write past the end",
       100,
       WriteSingleRegisterRequest{100, 7},
       ExceptionCode::IllegalDataAddress,
       rejected(6, 100, 1, "Write rejected: addr 100 out of range"),
       {}},
      {"single write at 65535",
       100,
       WriteSingleRegisterRequest{65535, 1},
       ExceptionCode::IllegalDataAddress,
       rejected(6, 65535, 1, "Write rejected: addr 65535 out of range"),
       {}},
      {"single write on an empty bank",
       0,
       WriteSingleRegisterRequest{0, 1},
       ExceptionCode::IllegalDataAddress,
       rejected(6, 0, 1, "Write rejected: addr 0 out of range"),
       {}},

      {"multiple write up to the end",
       100,
       WriteMultipleRegistersRequest{98, {1, 2}},
       WriteMultipleRegistersResponse{98, 2},
       Expect{16, 98, 2, "Write 2 regs at 98..100"},
       {{98, 1}, {99, 2}}},
      {"multiple write one past the end writes nothing",
       100,
       WriteMultipleRegistersRequest{98, {1, 2, 3}},
       ExceptionCode::IllegalDataAddress,
       rejected(16, 98, 3, "Write rejected: 98..101 out of range (max 100)"),
       {}},
      {"multiple write end computed beyond 16 bits",
       100,
       WriteMultipleRegistersRequest{65535, {1, 2}},
       ExceptionCode::IllegalDataAddress,
       rejected(16, 65535, 2, "Write rejected: 65535..65537 out of range (max 100)"),
       {}},
      {"multiple write at the top of a full bank",
       65535,
       WriteMultipleRegistersRequest{65534, {9}},
       WriteMultipleRegistersResponse{65534, 1},
       Expect{16, 65534, 1, "Write 1 regs at 65534..65535"},
       {{65534, 9}}},
      {"multiple write past the top of a full bank",
       65535,
       WriteMultipleRegistersRequest{65534, {9, 9}},
       ExceptionCode::IllegalDataAddress,
       rejected(16, 65534, 2, "Write rejected: 65534..65536 out of range (max 65535)"),
       {}},
      {"multiple write of no words at the end",
       100,
       WriteMultipleRegistersRequest{100, {}},
       WriteMultipleRegistersResponse{100, 0},
       Expect{16, 100, 0, "Write 0 regs at 100..100"},
       {}},
      {"multiple write of no words past the end",
       100,
       WriteMultipleRegistersRequest{101, {}},
       ExceptionCode::IllegalDataAddress,
       rejected(16, 101, 0, "Write rejected: 101..101 out of range (max 100)"),
       {}},
      {"multiple write on an empty bank",
       0,
       WriteMultipleRegistersRequest{0, {5}},
       ExceptionCode::IllegalDataAddress,
       rejected(16, 0, 1, "Write rejected: 0..1 out of range (max 0)"),
       {}},

      {"read coils", 100, ReadCoilsRequest{0, 1}, ExceptionCode::IllegalFunction, std::nullopt, {}},
      {"read discrete inputs", 100, ReadDiscreteInputsRequest{0, 1}, ExceptionCode::IllegalFunction, std::nullopt, {}},
      {"read input registers", 100, ReadInputRegistersRequest{0, 1}, ExceptionCode::IllegalFunction, std::nullopt, {}},
      {"write single coil", 100, WriteSingleCoilRequest{0, true}, ExceptionCode::IllegalFunction, std::nullopt, {}},
      {"write multiple coils",
       100,
       WriteMultipleCoilsRequest{0, {true, false}},
       ExceptionCode::IllegalFunction,
       std::nullopt,
       {}},
      {"other function", 100, OtherFunctionRequest{0x2B}, ExceptionCode::IllegalFunction, std::nullopt, {}},
      {"other function on an empty bank",
       0,
       OtherFunctionRequest{0x07},
       ExceptionCode::IllegalFunction,
       std::nullopt,
       {}},
  };
}

TEST(SlaveService, AnswersLogsAndWritesPerRequest) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // The entry's timestamp must fall between these two readings of the same clock, in Unix
    // milliseconds.
    const auto before = quorvane::async::now_unix_millis();
    const auto served = serve_once(c.bank_size, c.request);
    const auto after = quorvane::async::now_unix_millis();

    EXPECT_EQ(served.result, c.result);

    // A fresh patterned bank gives the starting contents; with nothing written, every refused
    // request, including a multiple write one register too long, must leave all words unchanged.
    auto expected_bank = contents(patterned_bank(c.bank_size));
    for (const auto& [index, value] : c.written) expected_bank[index] = value;
    EXPECT_EQ(served.bank, expected_bank);

    // Unsupported functions expect no entry at all.
    if (!c.entry) {
      EXPECT_TRUE(served.log.empty());
      continue;
    }
    // ASSERT rather than EXPECT, so front() below never runs on an empty log.
    ASSERT_EQ(served.log.size(), 1u);
    const auto& e = served.log.front();
    EXPECT_EQ(e.function_code, c.entry->function_code);
    EXPECT_EQ(e.address, c.entry->address);
    EXPECT_EQ(e.quantity, c.entry->quantity);
    EXPECT_EQ(e.message, c.entry->message);
    EXPECT_GE(e.timestamp, before);
    EXPECT_LE(e.timestamp, after);
  }
}

TEST(SlaveService, AnswersAlikeWhenNobodyReadsTheLog) {
  net::io_context io;
  auto [tx, rx] = quorvane::async::make_unbounded_channel<SlaveLogEntry>(io.get_executor());
  // Closing the receiver first means every entry the calls below send has no reader; the answers
  // and the write must come out the same as with one.
  rx.close();
  RegisterBank bank(10);
  const SlaveService service{bank, tx};
  EXPECT_EQ(slave_service_call(service, WriteSingleRegisterRequest{3, 42}),
            ServiceResult(Response(WriteSingleRegisterResponse{3, 42})));
  // Address 10 is one past the last register of a bank of 10, so it is refused.
  EXPECT_EQ(slave_service_call(service, WriteSingleRegisterRequest{10, 42}),
            ServiceResult(ExceptionCode::IllegalDataAddress));
  // The first write reached the bank even though its log entry had nowhere to go.
  EXPECT_EQ(contents(bank)[3], 42);
}

// Log entries leave in the order the requests acted on the bank: while writers race on one register, every read
// answered the value of the write that the log shows just before the read.
TEST(SlaveService, LogOrderFollowsTheBank) {
  constexpr int writers = 3;
  constexpr int writes = 3000;
  constexpr int reads = 6000;
  net::io_context io;
  auto [tx, rx] = quorvane::async::make_unbounded_channel<SlaveLogEntry>(io.get_executor());
  RegisterBank bank(1);
  std::vector<std::uint16_t> read_values;
  {
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      // Each thread gets its own service over the same bank and channel, so all calls race on
      // register 0 and send on one channel.
      threads.emplace_back([w, service = SlaveService{bank, tx}] {
        for (int i = 0; i < writes; ++i) {
          // Writer w writes w·10000 + i + 1: 1..3000, 10001..13000 and 20001..23000, never 0 and
          // never the same value twice, so a read value points to a single write.
          slave_service_call(service, WriteSingleRegisterRequest{0, static_cast<std::uint16_t>(w * 10000 + i + 1)});
        }
      });
    }
    // Only this thread pushes to read_values, so it needs no lock and holds the reads in the order
    // this thread made them; the join below makes them visible here.
    threads.emplace_back([&read_values, service = SlaveService{bank, tx}] {
      for (int i = 0; i < reads; ++i) {
        const auto result = slave_service_call(service, ReadHoldingRegistersRequest{0, 1});
        // A read of one register at 0 in a bank of 1 is in range, so the result holds a read
        // response; std::get would throw otherwise.
        read_values.push_back(std::get<ReadHoldingRegistersResponse>(std::get<Response>(result)).values.at(0));
      }
    });
    for (auto& t : threads) t.join();
  }
  { auto drop = std::move(tx); }
  // With every thread joined and tx dropped just above, no sender is left in this scope and drain
  // reads the channel to its end.
  const auto log = drain(io, rx);
  // Every call, write or read, left exactly one entry: 3·3000 + 6000 = 15000.
  ASSERT_EQ(log.size(), static_cast<std::size_t>(writers * writes + reads));

  // current starts at 0, so reads answered before any write must have read 0; the check takes the
  // register to start at 0.
  int current = 0;
  std::size_t read_index = 0;
  std::size_t mismatches = 0;
  for (const auto& e : log) {
    // Only single writes (code 6) and reads were sent, so any other entry is a read, matched
    // against read_values in order.
    if (e.function_code == 6) {
      // The written value follows the last "= ": "Write single reg 0 = 20005" gives 20005.
      current = std::stoi(e.message.substr(e.message.rfind("= ") + 2));
    } else if (read_values.at(read_index++) != current) {
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The last write in the log must also be the value left in the register.
  EXPECT_EQ(contents(bank)[0], current);
}

}  // namespace
