#pragma once

#include <modbus.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kx::modbus::bench {

namespace net = boost::asio;

/// A libmodbus TCP server on 127.0.0.1 (port 0) answering from one mapping on its own thread with a select() loop,
/// the way libmodbus's examples serve. The peer every client benchmark measures against.
class ClientBenchServer {
 public:
  explicit ClientBenchServer(int holding_registers);
  ~ClientBenchServer();
  ClientBenchServer(const ClientBenchServer&) = delete;
  ClientBenchServer& operator=(const ClientBenchServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();

  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// An io_context run by `threads` workers, like the program's pool; joins on destruction.
class ClientBenchPool {
 public:
  explicit ClientBenchPool(int threads);
  ~ClientBenchPool();
  ClientBenchPool(const ClientBenchPool&) = delete;
  ClientBenchPool& operator=(const ClientBenchPool&) = delete;

  /// Runs `task` on the pool and waits for its result.
  template <class T>
  T run(net::awaitable<T> task) {
    return net::co_spawn(io_, std::move(task), net::use_future).get();
  }

 private:
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

/// The CPUs this process may run on (as set by taskset), for the report.
std::vector<int> allowed_cpus();

}  // namespace kx::modbus::bench
