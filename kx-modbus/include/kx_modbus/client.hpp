#pragma once

// The Modbus TCP master: one connection to one device and unit id, tag reads grouped into block requests,
// single tag writes, and a record of every request and successful read reply for the traffic view. A read that
// brings back less than it asked for (a NaN value) says why beside the tag, and as a diagnostic event
// (diagnostics.hpp).
#include <quorvane/async/unbounded_channel.hpp>
#include "kx_modbus/config.hpp"
#include "kx_modbus/data_type.hpp"
#include "kx_modbus/error.hpp"
#include "kx_modbus/records.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::modbus {

namespace net = boost::asio;

/// The target of the client's diagnostic events: one per read request that brought fewer values than asked.
inline constexpr std::string_view client_diagnostic_target = "kx_modbus::client";

/// The time limit of every request a client sends.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{5};

class ModbusClient;

namespace detail {
struct LockedContext;
/// For tests only: gives `client` another per-request time limit, so deadline behaviour can be shown quickly.
void set_request_timeout(ModbusClient& client, std::chrono::steady_clock::duration timeout) noexcept;
}  // namespace detail

/// One open Modbus TCP connection to one device, bound to the unit id given at connect. Move-only; releasing it
/// closes the socket and drops its traffic sender. Operations may run on any worker thread of a multi-threaded
/// io_context; they take turns on the connection's asynchronous mutex. The object itself is not to be moved or
/// released while an operation on it is running.
class ModbusClient {
 public:
  ModbusClient(ModbusClient&&) noexcept;
  ModbusClient& operator=(ModbusClient&&) noexcept;
  ModbusClient(const ModbusClient&) = delete;
  ModbusClient& operator=(const ModbusClient&) = delete;
  ~ModbusClient();

  /// The time limit of every request: `REQUEST_TIMEOUT`.
  std::chrono::steady_clock::duration request_timeout() const noexcept { return request_timeout_; }
  /// The word order of every decode and encode, taken from the config at connect.
  Endianness endianness() const noexcept { return endianness_; }

 private:
  ModbusClient(std::unique_ptr<detail::LockedContext> ctx, Endianness endianness);

  friend net::awaitable<Expected<ModbusClient, ModbusError>> modbus_client_connect(const ModbusConfig& config);
  friend net::awaitable<Expected<TagReadings, ModbusError>> modbus_client_read_tags(const ModbusClient& client,
                                                                                    std::span<const ModbusTag> tags);
  friend net::awaitable<Expected<Unit, ModbusError>> modbus_client_write_tag(const ModbusClient& client,
                                                                             const ModbusTag& tag,
                                                                             const TagValue& value);
  friend net::awaitable<Expected<Unit, ModbusError>> modbus_client_disconnect(const ModbusClient& client);
  friend void set_traffic_sender(ModbusClient& client, quorvane::async::Sender<TrafficEntry> sender);
  friend void log_traffic(const ModbusClient& client, std::string_view direction, std::uint8_t function_code,
                          std::uint16_t address, std::string_view data, std::uint16_t length);
  friend void detail::set_request_timeout(ModbusClient& client, std::chrono::steady_clock::duration timeout) noexcept;

  std::chrono::steady_clock::duration request_timeout_ = REQUEST_TIMEOUT;
  std::unique_ptr<detail::LockedContext> ctx_;  // the protocol client context behind an AsyncMutex
  std::optional<quorvane::async::Sender<TrafficEntry>> traffic_tx_;
  Endianness endianness_ = Endianness::Big;
};

/// Connects to `config.ip`:`config.port` (a literal IPv4 address, or IPv6 in brackets; no name is resolved) for
/// requests to `config.unit_id`, on the awaiting coroutine's executor. `InvalidConfig` for an address that is no
/// literal, `ConnectionFailed` with the system's text when the connection cannot be opened.
net::awaitable<Expected<ModbusClient, ModbusError>> modbus_client_connect(const ModbusConfig& config);

/// Reads `tags` in as few block requests as their order allows; one `Float64` per tag, in order, NaN for every tag
/// whose registers could not be read, and for each of those the cause (the exception's name, a timeout, a short
/// reply …). Records "TX" before each request and "RX" after each successful read. Once a request goes unanswered
/// within its deadline, nothing more is asked for: the tags of later requests are "Not read". Fails with
/// `ConnectionLost` when the connection fails under a request (nothing is read after that), and, when not one tag
/// could be read, with the first block's failure (`Timeout`, or `ReadFailed` naming the exception or fault).
net::awaitable<Expected<TagReadings, ModbusError>> modbus_client_read_tags(const ModbusClient& client,
                                                                          std::span<const ModbusTag> tags);

/// Writes `value` (taken as its number) to `tag`: a coil with function 5, retried once with function 15;
/// registers with function 6 (one word) or 16. `Timeout` or `WriteFailed` when the device does not take it,
/// `ConnectionLost` when the connection fails under it. A discrete input or input register is read-only: refused
/// with `WriteFailed` before anything is sent.
net::awaitable<Expected<Unit, ModbusError>> modbus_client_write_tag(const ModbusClient& client, const ModbusTag& tag,
                                                                    const TagValue& value);

/// Shuts the connection down; the client stays a valid handle to release. `ProtocolError` when that fails.
net::awaitable<Expected<Unit, ModbusError>> modbus_client_disconnect(const ModbusClient& client);

/// Makes `sender` the channel of this client's traffic records, dropping the previous one.
void set_traffic_sender(ModbusClient& client, quorvane::async::Sender<TrafficEntry> sender);

/// Sends one traffic record stamped now; does nothing without a sender, drops the record when the receiver is
/// gone. Never waits; callable from any thread.
void log_traffic(const ModbusClient& client, std::string_view direction, std::uint8_t function_code,
                 std::uint16_t address, std::string_view data, std::uint16_t length);

}  // namespace kx::modbus
