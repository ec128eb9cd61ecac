#pragma once

#include <quorvane/async/expected.hpp>

#include <string>
#include <system_error>
#include <utility>

namespace kx::modbus {

// Every fallible call of the library answers with the async library's `Expected`.
using quorvane::async::Expected;
using quorvane::async::Unexpected;
using quorvane::async::unexpected;
using quorvane::async::Unit;

/// The library's error: a kind and, for every kind but `NotConnected`, one carried text; a failure the system
/// reported also keeps the system's error code as its `cause()`, so a caller tells a refused connection from a
/// reset one by code, not by reading the text. `display()` is the text the commands hand to the interface.
/// A plain value.
class ModbusError {
 public:
  enum class Kind {
    ConnectionFailed,
    Timeout,
    ReadFailed,
    WriteFailed,
    NotConnected,
    InvalidConfig,
    ProtocolError,
    ConnectionLost,  ///< an open connection failed under a request: closed or reset by the device, or any other
                     ///< failure of the transport; nothing more can go over it
  };

  static ModbusError connection_failed(std::string msg) { return {Kind::ConnectionFailed, std::move(msg)}; }
  /// The system's text of `cause`, with `cause` kept.
  static ModbusError connection_failed(std::error_code cause) { return {Kind::ConnectionFailed, text_of(cause), cause}; }
  /// The text of `cause` (the system's, or the library's for a close by the peer), with `cause` kept.
  static ModbusError connection_lost(std::error_code cause) { return {Kind::ConnectionLost, text_of(cause), cause}; }
  static ModbusError timeout(std::string msg) { return {Kind::Timeout, std::move(msg)}; }
  static ModbusError read_failed(std::string msg) { return {Kind::ReadFailed, std::move(msg)}; }
  static ModbusError write_failed(std::string msg) { return {Kind::WriteFailed, std::move(msg)}; }
  static ModbusError not_connected() { return {Kind::NotConnected, {}}; }
  static ModbusError invalid_config(std::string msg) { return {Kind::InvalidConfig, std::move(msg)}; }
  static ModbusError protocol_error(std::string msg) { return {Kind::ProtocolError, std::move(msg)}; }

  Kind kind() const noexcept { return kind_; }
  /// The carried text; empty for `NotConnected`.
  const std::string& message() const noexcept { return message_; }
  /// The system's error code behind this error; empty where the library itself found the fault.
  const std::error_code& cause() const noexcept { return cause_; }
  /// "Timeout: {message}" and the like ("Connection lost: {message}" for `ConnectionLost`); "Not connected" without
  /// a colon.
  std::string display() const;

  friend bool operator==(const ModbusError&, const ModbusError&) = default;

 private:
  ModbusError(Kind kind, std::string message, std::error_code cause = {})
      : kind_(kind), message_(std::move(message)), cause_(cause) {}
  // A system's text is outside text too: cut and made printable like every quote.
  static std::string text_of(std::error_code cause);
  Kind kind_;
  std::string message_;
  std::error_code cause_;
};

}  // namespace kx::modbus
