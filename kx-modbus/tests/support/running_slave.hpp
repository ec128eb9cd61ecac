#pragma once

#include "kx_modbus/server.hpp"
#include "support/pool.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx::modbus::testing {

using quorvane::async::testing::Pool;

/// `start_slave_server` run on `pool` and waited for.
Expected<SlaveServerHandles, std::string> start_on(Pool& pool, const SlaveConfig& config);

/// A slave started with `start_slave_server` on 127.0.0.1 (port 0) in its own worker pool, with its three handles.
/// Not thread-safe: one test thread drives it.
class RunningSlave {
 public:
  explicit RunningSlave(std::uint16_t register_count = 100, int threads = 4);
  ~RunningSlave();
  RunningSlave(const RunningSlave&) = delete;
  RunningSlave& operator=(const RunningSlave&) = delete;

  std::uint16_t port() const { return handles_->local_endpoint.port(); }
  RegisterBank& bank() { return handles_->register_bank; }
  Pool& pool() { return pool_; }

  /// The next slave-log entry; empty once the channel is closed. Throws when none comes within `limit`.
  std::optional<SlaveLogEntry> next_entry(std::chrono::seconds limit = std::chrono::seconds(20));
  /// Every entry until the channel closes.
  std::vector<SlaveLogEntry> entries_until_closed(std::chrono::seconds limit = std::chrono::seconds(20));

  /// Sends true on the shutdown signal.
  void stop() { handles_->shutdown_tx.send(true); }
  /// Sends true on the shutdown signal and waits until the server has ended: listener and connections closed,
  /// "Server stopped" recorded.
  void stop_and_wait() {
    stop();
    pool_.run(handles_->shutdown_tx.closed());
  }
  /// Drops the shutdown signal's sender, as a replacing "slave_start" does.
  void drop_shutdown_sender() { auto gone = std::move(handles_->shutdown_tx); }

 private:
  Pool pool_;
  std::optional<SlaveServerHandles> handles_;
};

/// A blocking raw master for exact bytes. Not thread-safe.
class RawMaster {
 public:
  explicit RawMaster(std::uint16_t port);
  void send(const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> receive(std::size_t n);
  /// True when the server closed the connection (after any bytes still in flight); false when it stays open and
  /// silent for ten seconds.
  bool closed_by_server();
  void close();

 private:
  net::io_context io_;
  net::ip::tcp::socket socket_;
};

/// An ADU around `pdu`: transaction id, protocol id 0, length = unit id + PDU, unit id.
std::vector<std::uint8_t> adu(std::uint16_t transaction_id, std::uint8_t unit_id, std::vector<std::uint8_t> pdu);

}  // namespace kx::modbus::testing
