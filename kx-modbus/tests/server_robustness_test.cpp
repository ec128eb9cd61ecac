// The slave under hostile and heavy masters: malformed frames end only their own connection, a stalled half
// frame delays nobody, 200 concurrent masters lose no write and no log entry, and a flood that exhausts the
// descriptors does not stop the server.
#include "kx_modbus/server.hpp"

#include "kx_modbus/diagnostics.hpp"
#include "protocol/error.hpp"
#include "support/descriptor_limit.hpp"
#include "support/libmodbus_peer.hpp"
#include "support/running_slave.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>
#include <thread>

using namespace kx::modbus;
using kx::modbus::testing::adu;
using kx::modbus::testing::LibmodbusClient;
using kx::modbus::testing::LoweredDescriptorLimit;
using kx::modbus::testing::RawMaster;
using kx::modbus::testing::RunningSlave;
using namespace std::chrono_literals;

namespace {

// Collects the messages of error diagnostics while it lives.
class ErrorDiagnostics {
 public:
  ErrorDiagnostics() {
    set_diagnostic_sink([this](const DiagnosticEvent& e) {
      if (e.level != DiagnosticLevel::Error) return;
      std::lock_guard lock(mutex_);
      messages_.push_back(e.message);
    });
  }
  ~ErrorDiagnostics() { set_diagnostic_sink(nullptr); }

  // Waits up to ten seconds for `n` messages: the report follows the connection's close.
  std::vector<std::string> at_least(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (messages_.size() >= n) return messages_;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

void set_long_timeout(modbus_t* ctx) {
  modbus_set_response_timeout(ctx, 30, 0);
}

// Returns once each of the pool's `workers` threads has finished whatever it was running: each of them must take
// one of the waits posted here before any can return.
void settle(RunningSlave& slave, int workers) {
  auto all = std::make_shared<std::barrier<>>(workers + 1);
  for (int i = 0; i < workers; ++i) net::post(slave.pool().io(), [all] { all->arrive_and_wait(); });
  all->arrive_and_wait();
}

}  // namespace

TEST(SlaveRobustness, AMalformedFrameEndsOnlyItsConnection) {
  using protocol::ProtocolErrc;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool peer_closes;
    ProtocolErrc error;
  };
  const Case cases[] = {
      {"protocol id 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}, false, ProtocolErrc::BadProtocolId},
      {"MBAP length 0", {0, 1, 0, 0, 0, 0, 1}, false, ProtocolErrc::BadLength},
      {"MBAP length 1", {0, 1, 0, 0, 0, 1, 1}, false, ProtocolErrc::BadLength},
      {"MBAP length 255", {0, 1, 0, 0, 0, 255, 1, 3, 0, 0, 0, 1}, false, ProtocolErrc::BadLength},
      {"truncated frame, then close", {0, 1, 0, 0, 0, 6, 1, 3, 0}, true, ProtocolErrc::ConnectionClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorDiagnostics diagnostics;
    RunningSlave slave(10);
    LibmodbusClient good(slave.port());
    set_long_timeout(good.get());
    RawMaster bad(slave.port());
    // A good request before the bad bytes; the answer to it still goes out.
    bad.send(adu(1, 1, {0x06, 0x00, 0x01, 0x00, 0x2A}));
    EXPECT_EQ(bad.receive(12), adu(1, 1, {0x06, 0x00, 0x01, 0x00, 0x2A}));
    bad.send(c.bytes);
    if (c.peer_closes) {
      bad.close();
    } else {
      EXPECT_TRUE(bad.closed_by_server());
    }
    EXPECT_EQ(diagnostics.at_least(1),
              std::vector<std::string>{"Slave connection error: " + std::error_code(c.error).message()});

    std::uint16_t word = 0;
    ASSERT_EQ(modbus_read_registers(good.get(), 1, 1, &word), 1);
    EXPECT_EQ(word, 0x2A);
    // The bad frame made no entry: the write, then the good read.
    EXPECT_EQ(slave.next_entry()->message, "Write single reg 1 = 42");
    EXPECT_EQ(slave.next_entry()->message, "Read holding regs 1..2 (1 words)");
  }
}

TEST(SlaveRobustness, AStalledHalfFrameDelaysNobody) {
  RunningSlave slave(10);
  RawMaster staller(slave.port());
  staller.send({0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03});  // header and function, then nothing
  LibmodbusClient busy(slave.port());
  set_long_timeout(busy.get());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(modbus_write_register(busy.get(), 2, static_cast<std::uint16_t>(i)), 1);
  }
  // Generous on purpose: a stalled connection holding up the others would take the whole time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  // The staller is still connected and is served once its frame is complete.
  staller.send({0x00, 0x02, 0x00, 0x01});
  EXPECT_EQ(staller.receive(11), adu(1, 1, {0x03, 0x02, 0x00, 199}));
}

// Connection c owns registers 2c and 2c+1 and mixes single writes, multiple writes and reads that check its own
// last writes; at the end the bank holds every connection's last writes and the log one entry per request.
TEST(SlaveRobustness, TwoHundredConcurrentMastersLoseNoWrite) {
  constexpr int connections = 200;
  constexpr int requests = 30;
  RunningSlave slave(2 * connections);
  std::atomic<int> failures{0};
  {
    std::vector<std::thread> masters;
    for (int c = 0; c < connections; ++c) {
      masters.emplace_back([&, c] {
        try {
          LibmodbusClient master(slave.port());
          set_long_timeout(master.get());
          const int base = 2 * c;
          std::uint16_t first = 0;
          std::uint16_t second = 0;
          for (int i = 0; i < requests; ++i) {
            const auto value = static_cast<std::uint16_t>(c * 100 + i);
            int rc = 0;
            switch (i % 3) {
              case 0:
                rc = modbus_write_register(master.get(), base, value) == 1;
                first = value;
                break;
              case 1: {
                const std::uint16_t words[2] = {value, static_cast<std::uint16_t>(~value)};
                rc = modbus_write_registers(master.get(), base, 2, words) == 2;
                first = words[0];
                second = words[1];
                break;
              }
              default: {
                std::uint16_t words[2] = {};
                rc =
                    modbus_read_registers(master.get(), base, 2, words) == 2 && words[0] == first && words[1] == second;
              }
            }
            if (!rc) ++failures;
          }
        } catch (const std::exception&) {
          ++failures;
        }
      });
    }
    for (auto& m : masters) m.join();
  }
  EXPECT_EQ(failures, 0);
  {
    auto bank = slave.bank().lock();
    for (int c = 0; c < connections; ++c) {
      // Last writes: i = 28 (multiple, value c·100+28 and its complement); i = 29 is a read.
      const auto last = static_cast<std::uint16_t>(c * 100 + 28);
      ASSERT_EQ(bank.words()[2 * c], last) << c;
      ASSERT_EQ(bank.words()[2 * c + 1], static_cast<std::uint16_t>(~last)) << c;
    }
  }
  slave.stop();
  const auto log = slave.entries_until_closed();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(connections * requests + 1));
  EXPECT_EQ(log.back().message, "Server stopped");
}

// A master that pipelines far more answers than the socket buffers hold before reading any: the answers that do
// not go out at once are awaited, and every one arrives whole and in order.
TEST(SlaveRobustness, AnswersThatOutgrowTheSendBufferArriveInOrder) {
  constexpr int requests = 20000;
  RunningSlave slave(125);
  {
    auto bank = slave.bank().lock();
    for (std::size_t i = 0; i < bank.size(); ++i) bank.words()[i] = static_cast<std::uint16_t>(i * 3);
  }
  RawMaster master(slave.port());
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < requests; ++i) {
    const auto frame = adu(static_cast<std::uint16_t>(i), 1, {0x03, 0x00, 0x00, 0x00, 125});
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  std::thread sender([&] { master.send(burst); });
  for (int i = 0; i < requests; ++i) {
    const auto answer = master.receive(9 + 250);
    ASSERT_EQ(answer[0] << 8 | answer[1], i);
    ASSERT_EQ(answer[7], 0x03);
    ASSERT_EQ(answer[8], 250);
    ASSERT_EQ(answer[9 + 2 * 124 + 1], static_cast<std::uint8_t>(124 * 3));
  }
  sender.join();
}

// Connections that use up every descriptor the process may open make accept fail with "too many open files": a
// failure of the moment, not of the listener. The server pauses and accepts again: a master connected before the
// flood is still served after it, so is a new one, and no server error is reported.
//
// Under UBSan, the first check of each polymorphic type reads the object's vtable through a pipe to learn whether
// it is mapped; without two free descriptors that pipe cannot be made, and a sound object is reported as having an
// invalid vptr. So nothing may meet a type for the first time while the flood holds every descriptor: the paths the
// flood drives run once before it (the first master is accepted and served), the workers finish what they were
// doing (the start-up's last clean-up included) before it begins, and the limit is raised again before the flood's
// sockets close, so the connections they end are torn down with descriptors to spare.
TEST(SlaveRobustness, AFloodThatExhaustsTheDescriptorsDoesNotStopTheServer) {
  constexpr int workers = 4;
  ErrorDiagnostics diagnostics;
  RunningSlave slave(10, workers);
  LibmodbusClient before(slave.port());
  set_long_timeout(before.get());
  ASSERT_EQ(modbus_write_register(before.get(), 3, 7), 1);
  settle(slave, workers);

  // Room for a few dozen connections above what the process holds now.
  LoweredDescriptorLimit limit(64);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(slave.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> flood;
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;  // EMFILE: the process, server included, has no descriptor left
    flood.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) break;
  }
  const int exhausted = errno;
  // Meanwhile the server has tried to accept the connections still queued, and failed.
  std::this_thread::sleep_for(300ms);
  limit.restore();
  for (const int fd : flood) ::close(fd);
  EXPECT_EQ(exhausted, EMFILE);
  EXPECT_GT(flood.size(), 10u);

  std::uint16_t word = 0;
  EXPECT_EQ(modbus_read_registers(before.get(), 3, 1, &word), 1);
  EXPECT_EQ(word, 7);
  LibmodbusClient after(slave.port());
  set_long_timeout(after.get());
  std::uint16_t words[2] = {};
  EXPECT_EQ(modbus_write_register(after.get(), 4, 9), 1);
  EXPECT_EQ(modbus_read_registers(after.get(), 3, 2, words), 2);
  EXPECT_EQ(words[0], 7);
  EXPECT_EQ(words[1], 9);
  // Connections ended by the flood may report themselves; the server itself reports nothing.
  for (const auto& m : diagnostics.at_least(0)) EXPECT_EQ(m.rfind("Slave server error", 0), std::string::npos) << m;
}
