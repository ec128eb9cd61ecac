/*
 * Gives ProtocolErrc its std::error_category, so protocol faults travel as std::error_code values.
 * make_error_code pairs the enum's number with the one category object returned by
 * protocol_category. That category's message turns the number back into text.
 */
#include "protocol/error.hpp"

#include <string>

namespace kx::modbus::protocol {

namespace {

class ProtocolCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "modbus"; }

  std::string message(int value) const override {
    // A number that matches no enumerator leaves the switch and gets the fallback text below.
    switch (static_cast<ProtocolErrc>(value)) {
      case ProtocolErrc::BadProtocolId:
        return "bad MBAP protocol identifier";
      case ProtocolErrc::BadLength:
        return "bad MBAP length";
      case ProtocolErrc::PduLengthMismatch:
        return "PDU length does not match its function";
      case ProtocolErrc::BadCoilValue:
        return "bad single coil value";
      case ProtocolErrc::ByteCountMismatch:
        return "byte count mismatch";
      case ProtocolErrc::UnexpectedTransactionId:
        return "unexpected transaction id";
      case ProtocolErrc::UnitIdMismatch:
        return "unit id mismatch";
      case ProtocolErrc::FunctionMismatch:
        return "function code mismatch";
      case ProtocolErrc::EchoMismatch:
        return "write reply does not echo the request";
      case ProtocolErrc::FrameTooLarge:
        return "frame too large";
      case ProtocolErrc::ConnectionClosed:
        return "connection closed by peer";
      case ProtocolErrc::ExchangeFault:
        return "exchange ended by an internal fault";
    }
    return "unknown modbus error";
  }
};

}  // namespace

const std::error_category& protocol_category() noexcept {
  // A function-local static is built once, on first use; std::error_category compares by address,
  // so every code must point at this one object.
  static const ProtocolCategory category;
  return category;
}

std::error_code make_error_code(ProtocolErrc e) noexcept {
  return {static_cast<int>(e), protocol_category()};
}

}  // namespace kx::modbus::protocol
