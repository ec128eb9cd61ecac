#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kx::modbus::testing {

/// A libmodbus TCP server on 127.0.0.1 (port 0) serving one `modbus_mapping_t` (every table starts at address
/// 0) to any number of clients, on its own thread with a select() loop, the way libmodbus's own examples serve.
/// The independent peer for interoperability tests and benchmarks. Thread-safe: `with_mapping` locks the same
/// mutex the serving thread holds while answering.
class LibmodbusServer {
 public:
  LibmodbusServer(int coils, int discrete_inputs, int holding_registers, int input_registers);
  ~LibmodbusServer();
  LibmodbusServer(const LibmodbusServer&) = delete;
  LibmodbusServer& operator=(const LibmodbusServer&) = delete;

  /// The listening port on 127.0.0.1.
  std::uint16_t port() const { return port_; }

  /// Runs `f(modbus_mapping_t&)` while no request is being answered.
  template <class F>
  void with_mapping(F f) {
    std::lock_guard lock(mutex_);
    f(*mapping_);
  }

 private:
  void serve();

  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// A connected libmodbus TCP client of 127.0.0.1:`port`; `get()` for the libmodbus calls. Not thread-safe.
class LibmodbusClient {
 public:
  explicit LibmodbusClient(std::uint16_t port);
  ~LibmodbusClient();
  LibmodbusClient(const LibmodbusClient&) = delete;
  LibmodbusClient& operator=(const LibmodbusClient&) = delete;

  modbus_t* get() const { return ctx_; }

 private:
  modbus_t* ctx_ = nullptr;
};

}  // namespace kx::modbus::testing
