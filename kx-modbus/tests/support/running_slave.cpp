#include "support/running_slave.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <stdexcept>

namespace kx::modbus::testing {

namespace {

// co_spawn needs a default-constructible result; the handles have none.
net::awaitable<std::optional<Expected<SlaveServerHandles, std::string>>> start_wrapped(net::any_io_executor executor,
                                                                                       SlaveConfig config) {
  auto task = start_slave_server(std::move(executor), config);
  auto started = co_await std::move(task);
  co_return std::optional(std::move(started));
}

}  // namespace

Expected<SlaveServerHandles, std::string> start_on(Pool& pool, const SlaveConfig& config) {
  return std::move(*pool.run(start_wrapped(pool.executor(), config)));
}

RunningSlave::RunningSlave(std::uint16_t register_count, int threads) : pool_(threads) {
  SlaveConfig config;
  config.bind_addr = "127.0.0.1";
  config.port = 0;
  config.register_count = register_count;
  auto started = start_on(pool_, config);
  if (!started) throw std::runtime_error("start_slave_server: " + started.error());
  handles_.emplace(std::move(*started));
}

RunningSlave::~RunningSlave() {
  // The server ends as at a stop, and the pool stops only once it has: its log closes when the server and every
  // connection it kept are gone. A pool stopped earlier would leave the server's coroutines suspended on one
  // another, never to be freed.
  if (!handles_) return;
  { auto gone = std::move(handles_->shutdown_tx); }
  try {
    while (next_entry(std::chrono::seconds(10))) {
    }
  } catch (const std::exception&) {
    // A server that does not end within the limit is the failing test's to report; the pool stops regardless.
  }
  handles_.reset();
}

std::optional<SlaveLogEntry> RunningSlave::next_entry(std::chrono::seconds limit) {
  return pool_.run(handles_->log_rx.recv(), limit);
}

std::vector<SlaveLogEntry> RunningSlave::entries_until_closed(std::chrono::seconds limit) {
  std::vector<SlaveLogEntry> out;
  while (auto entry = next_entry(limit)) out.push_back(std::move(*entry));
  return out;
}

RawMaster::RawMaster(std::uint16_t port) : socket_(io_) {
  socket_.connect({net::ip::make_address("127.0.0.1"), port});
}

void RawMaster::send(const std::vector<std::uint8_t>& bytes) {
  net::write(socket_, net::buffer(bytes));
}

std::vector<std::uint8_t> RawMaster::receive(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  net::read(socket_, net::buffer(out));
  return out;
}

bool RawMaster::closed_by_server() {
  std::uint8_t sink[64];
  boost::system::error_code ec;
  for (;;) {
    // Ten quiet seconds: the server keeps the connection open (a test expecting the close fails, not hangs).
    pollfd readable{socket_.native_handle(), POLLIN, 0};
    if (::poll(&readable, 1, 10'000) == 0) return false;
    socket_.read_some(net::buffer(sink), ec);
    if (ec) return ec == net::error::eof || ec == net::error::connection_reset;
  }
}

void RawMaster::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::vector<std::uint8_t> adu(std::uint16_t transaction_id, std::uint8_t unit_id, std::vector<std::uint8_t> pdu) {
  const auto length = pdu.size() + 1;
  std::vector<std::uint8_t> out;
  out.reserve(7 + pdu.size());
  for (const auto byte : {transaction_id >> 8, transaction_id & 0xFF, 0, 0, static_cast<int>(length >> 8),
                          static_cast<int>(length & 0xFF), int{unit_id}}) {
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  for (const auto byte : pdu) out.push_back(byte);
  return out;
}

}  // namespace kx::modbus::testing
