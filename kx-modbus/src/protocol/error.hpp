#pragma once

#include <system_error>
#include <type_traits>

namespace kx::modbus::protocol {

/// Local violations of the Modbus TCP framing and exchange, in the "modbus" error category.
enum class ProtocolErrc {
  BadProtocolId = 1,        ///< MBAP protocol identifier (bytes 2-3) is not 0
  BadLength,                ///< MBAP length (bytes 4-5) is below 2 or above 254
  PduLengthMismatch,        ///< the PDU is shorter or longer than its function code and counts require
  BadCoilValue,             ///< a single-coil value other than 0x0000 or 0xFF00
  ByteCountMismatch,        ///< a PDU byte count disagrees with the quantity or with the data that follows
  UnexpectedTransactionId,  ///< a reply carries a transaction id that no request of this connection issued
  UnitIdMismatch,           ///< a reply carries another unit id than its request
  FunctionMismatch,         ///< a reply's function code is neither the request's nor its exception form
  EchoMismatch,             ///< a write reply does not echo the request's address, value or quantity
  FrameTooLarge,            ///< an encoded request or response would exceed one ADU (260 bytes)
  ConnectionClosed,         ///< the peer closed the connection, or closed it in the middle of a frame
  ExchangeFault,  ///< the exchange ended by a fault of this side (an exception), neither the peer's nor the system's
};

/// The category of `ProtocolErrc`; its name is "modbus".
const std::error_category& protocol_category() noexcept;

/// Makes `std::error_code ec = ProtocolErrc::BadLength;` work.
std::error_code make_error_code(ProtocolErrc e) noexcept;

}  // namespace kx::modbus::protocol

template <>
struct std::is_error_code_enum<kx::modbus::protocol::ProtocolErrc> : std::true_type {};
