#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kx::modbus::testing {

namespace net = boost::asio;

/// One request as the device received it: MBAP transaction and unit id, then the PDU bytes (function first).
struct RawRequest {
  std::uint16_t transaction_id = 0;
  std::uint8_t unit_id = 0;
  std::vector<std::uint8_t> pdu;
};

/// The device's end of the one accepted connection, for scripts. Blocking calls; throws on I/O errors.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(net::ip::tcp::socket& socket) : socket_(socket) {}

  /// Reads one ADU by its MBAP length field.
  RawRequest read_request();
  /// Sends an ADU with the given ids around `pdu`.
  void reply(std::uint16_t transaction_id, std::uint8_t unit_id, const std::vector<std::uint8_t>& pdu);
  /// Sends raw bytes (half frames, garbage).
  void send_raw(const std::vector<std::uint8_t>& bytes);
  /// Waits `d` (a slow device).
  void sleep(std::chrono::milliseconds d);
  /// Closes the connection.
  void close();
  /// Resets the connection: the master's next read fails with "Connection reset by peer" (a device that crashed).
  void reset();
  /// Bytes received but not yet read (a request the master sent while an earlier one is unanswered).
  std::size_t pending_bytes();
  /// Reads until the master closes its side; true when it did.
  bool wait_for_close();

 private:
  net::ip::tcp::socket& socket_;
};

/// A Modbus TCP device on 127.0.0.1 (port 0) that accepts one connection and runs a script on it on its own
/// thread, for steering faults a real device rarely shows: late replies, stale transaction ids, garbage, a close
/// in the middle of a frame. The destructor waits for the script; a script that threw reports it in `error()`.
/// Thread-safe as far as tests need: construct, connect to `port()`, then `join()` or destroy.
class ScriptedDevice {
 public:
  using Script = std::function<void(ScriptedPeer&)>;

  explicit ScriptedDevice(Script script);
  ~ScriptedDevice();
  ScriptedDevice(const ScriptedDevice&) = delete;
  ScriptedDevice& operator=(const ScriptedDevice&) = delete;

  /// The listening port on 127.0.0.1.
  std::uint16_t port() const { return port_; }
  /// Waits for the script to end; the text of what it threw, or empty.
  std::string join();

 private:
  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::string error_;
  std::thread thread_;
};

}  // namespace kx::modbus::testing
