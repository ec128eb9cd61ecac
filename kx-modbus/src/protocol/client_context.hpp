#pragma once

#include "kx_modbus/error.hpp"
#include "protocol/exception_code.hpp"
#include "protocol/frame.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace kx::modbus::protocol {

namespace net = boost::asio;

namespace detail {
struct ClientState;
}

/// A request that ended in a transport or protocol failure: `error` says which, `message` is its text.
struct RequestFailure {
  std::error_code error;
  std::string message;
};

/// A request whose deadline passed before its reply arrived.
struct RequestTimeout {};

/// The one outcome of a request: the reply's data, the device's exception code, a failure, or a timeout.
template <class T>
using RequestOutcome = std::variant<T, ExceptionCode, RequestFailure, RequestTimeout>;

/// The master side of one Modbus TCP connection, bound to one unit id. One request is outstanding at a time:
/// each call writes its request and reads until the matching reply, its deadline or a failure; when the deadline
/// passes first, the pending socket operation is cancelled and the request ends as a timeout. Replies are
/// matched by transaction id (increasing per request), unit id and function; a late reply to an earlier,
/// timed-out request is read and dropped, and so is every frame that began arriving before the request was sent,
/// whatever id it carries. After any outcome the connection stays usable for the next request.
/// Not thread-safe: one coroutine at a time uses it (callers serialise with an AsyncMutex); it may move between
/// threads between calls, and is neither destroyed nor moved from while a request on it runs.
class ClientContext {
 public:
  using Duration = std::chrono::steady_clock::duration;

  /// Takes over a connected socket (and turns Nagle's delay off) for requests to `unit_id`.
  ClientContext(net::ip::tcp::socket socket, std::uint8_t unit_id);
  ClientContext(ClientContext&&) noexcept;
  ClientContext& operator=(ClientContext&&) noexcept;
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;
  ~ClientContext();

  /// The unit id every request goes to.
  std::uint8_t unit_id() const noexcept { return unit_id_; }

  /// Function 1: `quantity` coil states from `address`. A shorter reply gives fewer states.
  net::awaitable<RequestOutcome<Bits>> read_coils(std::uint16_t address, std::uint16_t quantity, Duration timeout);
  /// Function 2: `quantity` discrete-input states from `address`. A shorter reply gives fewer states.
  net::awaitable<RequestOutcome<Bits>> read_discrete_inputs(std::uint16_t address, std::uint16_t quantity,
                                                            Duration timeout);
  /// Function 3: `quantity` holding registers from `address`. A shorter reply gives fewer words.
  net::awaitable<RequestOutcome<RegisterWords>> read_holding_registers(std::uint16_t address, std::uint16_t quantity,
                                                                       Duration timeout);
  /// Function 4: `quantity` input registers from `address`. A shorter reply gives fewer words.
  net::awaitable<RequestOutcome<RegisterWords>> read_input_registers(std::uint16_t address, std::uint16_t quantity,
                                                                     Duration timeout);
  /// Function 5: sets one coil on or off.
  net::awaitable<RequestOutcome<Unit>> write_single_coil(std::uint16_t address, bool value, Duration timeout);
  /// Function 6: writes one holding register.
  net::awaitable<RequestOutcome<Unit>> write_single_register(std::uint16_t address, std::uint16_t value,
                                                             Duration timeout);
  /// Function 15: writes consecutive coils from `address` (at most 1976).
  net::awaitable<RequestOutcome<Unit>> write_multiple_coils(std::uint16_t address, const Bits& values,
                                                            Duration timeout);
  /// Function 16: writes consecutive holding registers from `address` (at most 123).
  net::awaitable<RequestOutcome<Unit>> write_multiple_registers(std::uint16_t address,
                                                                std::span<const std::uint16_t> values,
                                                                Duration timeout);
  /// Any request; the reply is the Response alternative of the request's function.
  net::awaitable<RequestOutcome<Response>> call(const Request& request, Duration timeout);

  /// Shuts the connection down and closes it; the error's text when that fails. Later requests fail.
  Expected<Unit, std::string> shutdown();

 private:
  std::shared_ptr<detail::ClientState> state_;
  std::uint8_t unit_id_;
};

}  // namespace kx::modbus::protocol
