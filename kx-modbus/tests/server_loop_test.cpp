#include "protocol/server_loop.hpp"

#include <quorvane/async/watch_signal.hpp>
#include "protocol/error.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/pool.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <mutex>
#include <thread>

using namespace kx::modbus::protocol;
using kx::modbus::testing::LibmodbusClient;
using quorvane::async::make_watch_signal;
using quorvane::async::wait_until_true_or_closed;
using quorvane::async::WatchReceiver;
using quorvane::async::testing::Pool;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// 100 holding registers (register i starts as 2 × i) behind one lock, shared by every connection's service.
// Reads are answered with exactly the words asked for; writes outside the table get exception 02; every other
// function exception 01. Records every request it sees.
struct TestBank {
  std::mutex mutex;
  std::vector<std::uint16_t> words;
  std::vector<Request> seen;
  TestBank() : words(100) {
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(2 * i);
  }

  ServiceResult serve(const Request& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    if (const auto* r = std::get_if<ReadHoldingRegistersRequest>(&request)) {
      ReadHoldingRegistersResponse out;
      for (std::size_t i = 0; i < r->quantity; ++i) out.values.push_back(words[(r->address + i) % words.size()]);
      return Response(std::move(out));
    }
    if (const auto* w = std::get_if<WriteSingleRegisterRequest>(&request)) {
      if (w->address >= words.size()) return ExceptionCode::IllegalDataAddress;
      words[w->address] = w->value;
      return Response(WriteSingleRegisterResponse{w->address, w->value});
    }
    if (const auto* m = std::get_if<WriteMultipleRegistersRequest>(&request)) {
      if (m->address + m->values.size() > words.size()) return ExceptionCode::IllegalDataAddress;
      std::copy(m->values.begin(), m->values.end(), words.begin() + m->address);
      return Response(WriteMultipleRegistersResponse{m->address, static_cast<std::uint16_t>(m->values.size())});
    }
    return ExceptionCode::IllegalFunction;
  }
};

// A running server loop on 127.0.0.1 (port 0) with a TestBank, stopped through its watch signal.
class Server {
 public:
  Server() : acceptor_(pool_.io(), {net::ip::make_address("127.0.0.1"), 0}) {
    auto signal = make_watch_signal(pool_.executor());
    shutdown_tx_.emplace(std::move(signal.sender));
    shutdown_rx_.emplace(std::move(signal.receiver));
    MakeService make = [this](const net::ip::tcp::socket&) -> Service {
      return [this](const Request& r) { return bank_.serve(r); };
    };
    ConnectionErrorHook hook = [this](std::error_code ec) {
      std::lock_guard lock(errors_mutex_);
      errors_.push_back(ec);
    };
    // On a strand, as the program runs it: the accept loop and the shutdown wait must not run at the same time on
    // a pool of several threads, and whatever else touches the acceptor while the loop runs goes through it too.
    done_ = net::co_spawn(loop_strand_, run(acceptor_, std::move(make), std::move(hook), *shutdown_rx_), net::use_future);
  }
  ~Server() {
    shutdown_tx_.reset();
    if (done_.valid()) done_.wait_for(10s);
  }

  std::uint16_t port() const { return port_; }
  TestBank& bank() { return bank_; }
  /// Closes the listener on the loop's strand while the loop may be accepting on it, and waits until it is closed:
  /// an acceptor is not safe to use from two threads at once.
  void close_acceptor_under_the_loop() {
    net::post(loop_strand_, net::use_future([this] { acceptor_.close(); })).get();
  }
  /// Signals shutdown and waits for the loop's answer.
  std::error_code stop() {
    shutdown_tx_->send(true);
    return wait();
  }
  std::error_code wait() {
    EXPECT_EQ(done_.wait_for(10s), std::future_status::ready);
    return done_.get();
  }
  std::vector<std::error_code> errors() {
    std::lock_guard lock(errors_mutex_);
    return errors_;
  }
  /// The hook runs just after the connection's socket closes; gives it a moment to report `n` errors.
  std::vector<std::error_code> errors_once(std::size_t n) {
    for (int i = 0; i < 500 && errors().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return errors();
  }

 private:
  static net::awaitable<std::error_code> run(net::ip::tcp::acceptor& acceptor, MakeService make,
                                             ConnectionErrorHook hook, WatchReceiver& rx) {
    auto shutdown = wait_until_true_or_closed(rx);
    auto result = co_await run_server_loop(acceptor, std::move(make), std::move(hook), std::move(shutdown));
    co_return result;
  }

  Pool pool_{4};
  TestBank bank_;
  net::ip::tcp::acceptor acceptor_;
  net::strand<net::io_context::executor_type> loop_strand_ = net::make_strand(pool_.io());
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::optional<quorvane::async::WatchSender> shutdown_tx_;
  std::optional<WatchReceiver> shutdown_rx_;
  std::future<std::error_code> done_;
  std::mutex errors_mutex_;
  std::vector<std::error_code> errors_;
};

// A blocking master for exact byte checks.
class RawMaster {
 public:
  explicit RawMaster(std::uint16_t port) : socket_(io_) { socket_.connect({net::ip::make_address("127.0.0.1"), port}); }
  void send(const Bytes& bytes) { net::write(socket_, net::buffer(bytes)); }
  Bytes receive(std::size_t n) {
    Bytes out(n);
    net::read(socket_, net::buffer(out));
    return out;
  }
  /// True when the server closed the connection (after any bytes still in flight); false when it stays open and
  /// silent for ten seconds.
  bool closed_by_server() {
    std::uint8_t sink[64];
    boost::system::error_code ec;
    for (;;) {
      pollfd readable{socket_.native_handle(), POLLIN, 0};
      if (::poll(&readable, 1, 10'000) == 0) return false;
      socket_.read_some(net::buffer(sink), ec);
      if (ec) return ec == net::error::eof || ec == net::error::connection_reset;
    }
  }

 private:
  net::io_context io_;
  net::ip::tcp::socket socket_;
};

Bytes adu(std::uint16_t tid, std::uint8_t unit, Bytes pdu) {
  const auto len = pdu.size() + 1;
  Bytes out{static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), 0,   0,
            static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), unit};
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

}  // namespace

TEST(ServerLoop, AnswersEveryRequestWithItsIdsAndFramesExceptions) {
  Server server;
  RawMaster master(server.port());
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
  };
  const Case cases[] = {
      {"fc3 two words", adu(0x1234, 0x55, {0x03, 0x00, 0x05, 0x00, 0x02}),
       adu(0x1234, 0x55, {0x03, 0x04, 0x00, 0x0A, 0x00, 0x0C})},
      {"fc3 quantity 0 reaches the service", adu(0x0001, 0x00, {0x03, 0x00, 0x05, 0x00, 0x00}),
       adu(0x0001, 0x00, {0x03, 0x00})},
      {"fc3 of 126 words does not fit: exception 03", adu(0x0002, 0xFF, {0x03, 0x00, 0x00, 0x00, 126}),
       adu(0x0002, 0xFF, {0x83, 0x03})},
      {"fc6 write", adu(0xFFFF, 0x01, {0x06, 0x00, 0x09, 0xAB, 0xCD}),
       adu(0xFFFF, 0x01, {0x06, 0x00, 0x09, 0xAB, 0xCD})},
      {"fc6 outside: exception 02", adu(0x0003, 0x01, {0x06, 0x00, 0xC8, 0x00, 0x01}), adu(0x0003, 0x01, {0x86, 0x02})},
      {"fc16 quantity 0: exception 03 from the decoder", adu(0x0004, 0x01, {0x10, 0x00, 0x01, 0x00, 0x00, 0x00}),
       adu(0x0004, 0x01, {0x90, 0x03})},
      {"fc16 quantity 200: exception 03 from the decoder",
       adu(0x0007, 0x01, {0x10, 0x00, 0x01, 0x00, 200, 0x02, 0x00, 0x01}), adu(0x0007, 0x01, {0x90, 0x03})},
      {"unknown function 0x2B: exception 01", adu(0x0005, 0x09, {0x2B, 0x0E, 0x01, 0x00}),
       adu(0x0005, 0x09, {0xAB, 0x01})},
      {"fc1: exception 01", adu(0x0006, 0x09, {0x01, 0x00, 0x00, 0x00, 0x08}), adu(0x0006, 0x09, {0x81, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    master.send(c.request);
    EXPECT_EQ(master.receive(c.answer.size()), c.answer);
  }
  {
    std::lock_guard lock(server.bank().mutex);
    // The two refused writes never reach the service.
    EXPECT_EQ(server.bank().seen.size(), std::size(cases) - 2);
    EXPECT_EQ(server.bank().seen[1], Request(ReadHoldingRegistersRequest{5, 0}));
    EXPECT_EQ(server.bank().words[9], 0xABCD);
  }
  // Two requests in one segment are both answered, in order.
  auto two = adu(0x0101, 1, {0x03, 0x00, 0x00, 0x00, 0x01});
  const auto second = adu(0x0102, 1, {0x03, 0x00, 0x01, 0x00, 0x01});
  two.insert(two.end(), second.begin(), second.end());
  master.send(two);
  auto expected = adu(0x0101, 1, {0x03, 0x02, 0x00, 0x00});
  const auto expected2 = adu(0x0102, 1, {0x03, 0x02, 0x00, 0x02});
  expected.insert(expected.end(), expected2.begin(), expected2.end());
  EXPECT_EQ(master.receive(expected.size()), expected);
  EXPECT_TRUE(server.errors().empty());
}

TEST(ServerLoop, AMalformedFrameEndsOnlyItsConnectionAndReachesTheErrorHook) {
  struct Case {
    const char* what;
    Bytes bytes;
    ProtocolErrc error;
  };
  const Case cases[] = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}, ProtocolErrc::BadProtocolId},
      {"length 0", {0, 1, 0, 0, 0, 0, 1}, ProtocolErrc::BadLength},
      {"length 1", {0, 1, 0, 0, 0, 1, 1}, ProtocolErrc::BadLength},
      {"length 255", {0, 1, 0, 0, 0, 255, 1}, ProtocolErrc::BadLength},
      {"fc16 byte count mismatch", adu(1, 1, {0x10, 0, 0, 0, 2, 2, 0, 1}), ProtocolErrc::ByteCountMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    RawMaster good(server.port());
    RawMaster bad(server.port());
    bad.send(c.bytes);
    EXPECT_TRUE(bad.closed_by_server());
    good.send(adu(7, 1, {0x03, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(good.receive(11), adu(7, 1, {0x03, 0x02, 0x00, 0x02}));
    EXPECT_EQ(server.errors_once(1), std::vector<std::error_code>{c.error});
  }
}

TEST(ServerLoop, APeerThatClosesEndsQuietlyAndAHalfFrameStallDelaysNobody) {
  Server server;
  {
    RawMaster leaves(server.port());
    leaves.send(adu(1, 1, {0x03, 0x00, 0x00, 0x00, 0x01}));
    leaves.receive(11);
  }
  RawMaster staller(server.port());
  staller.send({0x00, 0x01, 0x00, 0x00, 0x00});  // five bytes of a header, then nothing
  RawMaster busy(server.port());
  for (std::uint16_t i = 0; i < 200; ++i) {
    busy.send(adu(i, 1, {0x03, 0x00, 0x03, 0x00, 0x01}));
    ASSERT_EQ(busy.receive(11), adu(i, 1, {0x03, 0x02, 0x00, 0x06}));
  }
  // The staller finishes its frame late and is still served.
  staller.send({0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(staller.receive(11), adu(1, 1, {0x03, 0x02, 0x00, 0x00}));
  EXPECT_TRUE(server.errors().empty());
}

TEST(ServerLoop, ShutdownClosesTheListenerAndEveryConnectionItAccepted) {
  Server server;
  RawMaster idle(server.port());
  idle.send(adu(1, 1, {0x03, 0x00, 0x00, 0x00, 0x01}));
  idle.receive(11);
  RawMaster half(server.port());
  half.send(adu(2, 1, {0x03, 0x00, 0x00, 0x00, 0x01}));
  half.receive(11);
  half.send({0x00, 0x03, 0x00});  // part of a header
  // The loop returns once every connection has ended; the connection cut in its frame reports nothing.
  EXPECT_EQ(server.stop(), std::error_code{});
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(half.closed_by_server());
  net::io_context io;
  net::ip::tcp::socket late(io);
  boost::system::error_code ec;
  late.connect({net::ip::make_address("127.0.0.1"), server.port()}, ec);
  EXPECT_EQ(ec, net::error::connection_refused);
  EXPECT_TRUE(server.errors().empty());
}

TEST(ServerLoop, AnAcceptErrorEndsTheLoopWithThatErrorAndItsConnections) {
  Server server;
  RawMaster before(server.port());
  before.send(adu(9, 1, {0x03, 0x00, 0x00, 0x00, 0x01}));
  before.receive(11);         // accepted and served
  server.close_acceptor_under_the_loop();  // the pending accept fails
  EXPECT_EQ(server.wait(), std::error_code(boost::system::error_code(net::error::operation_aborted)));
  EXPECT_TRUE(before.closed_by_server());
}

// A pass reads what has arrived, answers it and keeps an unfinished frame for the next: frames split anywhere and
// many pipelined at once (far more than one ADU, so the pass takes in more than the connection's own room) are all
// answered in order, whichever thread serves each pass.
TEST(ServerLoop, FramesSplitAnywhereOrPipelinedBeyondOnePassAreAnsweredInOrder) {
  Server server;
  RawMaster master(server.port());
  Bytes stream;
  Bytes expected;
  for (std::uint16_t i = 0; i < 400; ++i) {
    // Writes of 1..100 words (up to 207 bytes each), then a read of the first word back.
    const auto words = static_cast<std::uint8_t>(i % 100 + 1);
    Bytes pdu{0x10, 0x00, 0x00, 0x00, words, static_cast<std::uint8_t>(2 * words)};
    for (int w = 0; w < words; ++w) pdu.insert(pdu.end(), {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    const auto write = adu(i, 1, pdu);
    stream.insert(stream.end(), write.begin(), write.end());
    const auto write_answer = adu(i, 1, {0x10, 0x00, 0x00, 0x00, words});
    expected.insert(expected.end(), write_answer.begin(), write_answer.end());
    const auto read = adu(i, 2, {0x03, 0x00, 0x00, 0x00, 0x01});
    stream.insert(stream.end(), read.begin(), read.end());
    const auto read_answer = adu(i, 2, {0x03, 0x02, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    expected.insert(expected.end(), read_answer.begin(), read_answer.end());
  }
  // The first half in pieces of every size from 1 to 300 bytes, the rest in one burst.
  std::size_t at = 0;
  for (std::size_t piece = 1; at + piece <= stream.size() / 2; ++piece) {
    master.send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + piece)));
    at += piece;
    if (piece == 300) piece = 0;
  }
  std::thread rest([&] { master.send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end())); });
  EXPECT_EQ(master.receive(expected.size()), expected);
  rest.join();
  EXPECT_TRUE(server.errors().empty());
}

TEST(ServerLoop, ServesALibmodbusClient) {
  Server server;
  LibmodbusClient client(server.port());
  std::uint16_t words[4] = {};
  ASSERT_EQ(modbus_read_registers(client.get(), 10, 4, words), 4) << modbus_strerror(errno);
  EXPECT_EQ(words[0], 20);
  EXPECT_EQ(words[3], 26);
  ASSERT_EQ(modbus_write_register(client.get(), 3, 0xBEEF), 1) << modbus_strerror(errno);
  const std::uint16_t many[] = {7, 8, 9};
  ASSERT_EQ(modbus_write_registers(client.get(), 50, 3, many), 3) << modbus_strerror(errno);
  ASSERT_EQ(modbus_read_registers(client.get(), 50, 3, words), 3);
  EXPECT_EQ(words[0], 7);
  EXPECT_EQ(words[2], 9);
  std::uint16_t full[125];
  ASSERT_EQ(modbus_read_registers(client.get(), 0, 125, full), 125) << modbus_strerror(errno);
  EXPECT_EQ(full[3], 0xBEEF);
  std::uint8_t bits[8];
  EXPECT_EQ(modbus_read_bits(client.get(), 0, 8, bits), -1);
  EXPECT_EQ(errno, EMBXILFUN);
  EXPECT_EQ(modbus_write_register(client.get(), 100, 1), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_TRUE(server.errors().empty());
}
