#pragma once

#include <cstdint>

namespace kx::modbus::protocol {

/// The exception code of a Modbus exception response (the byte after function | 0x80). Codes outside the named
/// ones are carried through as their number.
enum class ExceptionCode : std::uint8_t {
  IllegalFunction = 0x01,                     ///< function not supported by the device
  IllegalDataAddress = 0x02,                  ///< address or address + quantity outside the device's table
  IllegalDataValue = 0x03,                    ///< a value in the request (quantity, coil value …) is not allowed
  ServerDeviceFailure = 0x04,                 ///< the device failed while performing the request
  Acknowledge = 0x05,                         ///< accepted, finishes later
  ServerDeviceBusy = 0x06,                    ///< busy with a long command; retry later
  MemoryParityError = 0x08,                   ///< file record memory failed its parity check
  GatewayPathUnavailable = 0x0A,              ///< a gateway has no path to the target
  GatewayTargetDeviceFailedToRespond = 0x0B,  ///< a gateway's target did not answer
};

}  // namespace kx::modbus::protocol
