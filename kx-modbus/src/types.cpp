/*
 * Gives each DataType its width in 16-bit registers and a lowercase name, names each Endianness,
 * and builds a ModbusError's display text from its kind and message. Each switch returns from its
 * cases. The statement after a switch runs only for a value no case lists, and answers one
 * register, "uint16" or "big".
 */
#include <kx_modbus/data_type.hpp>
#include <kx_modbus/diagnostics.hpp>
#include <kx_modbus/error.hpp>

namespace kx::modbus {

// Width in 16-bit registers, so a Float64 tag at 10 covers registers 10..13.
std::size_t register_width(DataType type) noexcept {
  switch (type) {
    case DataType::Int16:
    case DataType::Uint16:
      return 1;
    case DataType::Int32:
    case DataType::Float32:
      return 2;
    case DataType::Float64:
      return 4;
  }
  return 1;
}

std::string_view to_string(DataType type) noexcept {
  switch (type) {
    case DataType::Int16:
      return "int16";
    case DataType::Uint16:
      return "uint16";
    case DataType::Int32:
      return "int32";
    case DataType::Float32:
      return "float32";
    case DataType::Float64:
      return "float64";
  }
  return "uint16";
}

std::string_view to_string(Endianness order) noexcept {
  switch (order) {
    case Endianness::Big:
      return "big";
    case Endianness::Little:
      return "little";
    case Endianness::Swapped:
      return "swapped";
  }
  return "big";
}

std::string ModbusError::display() const {
  const char* prefix = "";
  switch (kind_) {
    case Kind::ConnectionFailed:
      prefix = "Connection failed: ";
      break;
    case Kind::Timeout:
      prefix = "Timeout: ";
      break;
    case Kind::ReadFailed:
      prefix = "Read failed: ";
      break;
    case Kind::WriteFailed:
      prefix = "Write failed: ";
      break;
    // NotConnected is the one kind that drops message_ and returns fixed text with no prefix.
    case Kind::NotConnected:
      return "Not connected";
    case Kind::InvalidConfig:
      prefix = "Invalid config: ";
      break;
    case Kind::ProtocolError:
      prefix = "Protocol error: ";
      break;
    case Kind::ConnectionLost:
      prefix = "Connection lost: ";
      break;
  }
  return prefix + message_;
}

// The system's message for the code passes through printable_text before it becomes part of an
// error's text.
std::string ModbusError::text_of(std::error_code cause) {
  return printable_text(cause.message());
}

}  // namespace kx::modbus
