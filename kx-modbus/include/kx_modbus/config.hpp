#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_modbus/data_type.hpp"

namespace kx::modbus {

// Command arguments of the master, slave and simulation. Plain values: they own their texts and
// lists, copies are independent, and none is shared between threads. Field order is also the order
// of the JSON array form (json_read.hpp).

/// The master's connection settings. `id`, `interval_ms` and `bind_addr` are carried but unused.
struct ModbusConfig {
  std::optional<std::string> id;
  std::string ip;
  std::uint16_t port = 502;
  std::uint8_t unit_id = 1;
  std::uint64_t interval_ms = 1000;
  Endianness endianness = Endianness::Big;
  std::optional<std::string> bind_addr;

  friend bool operator==(const ModbusConfig&, const ModbusConfig&) = default;
};

/// One value to read or write. `register_area` is free text: "coil", "discrete", "input", and
/// anything else means holding registers; it is kept byte for byte as given.
struct ModbusTag {
  std::string name;
  std::uint16_t address = 0;
  DataType type = DataType::Uint16;
  double scale = 1.0;
  std::string register_area = "holding";

  friend bool operator==(const ModbusTag&, const ModbusTag&) = default;
};

/// The slave's settings. `unit_id` is carried but unused: the slave answers every unit id.
struct SlaveConfig {
  std::uint16_t port = 502;
  std::uint8_t unit_id = 1;
  std::uint16_t register_count = 100;
  std::string bind_addr = "0.0.0.0";

  friend bool operator==(const SlaveConfig&, const SlaveConfig&) = default;
};

/// One simulated quantity.
struct SimRegisterDef {
  std::string name, unit, description;
  double initial, min, max, drift;
  bool is_counter;
  double counter_rate;
  bool locked = false;

  friend bool operator==(const SimRegisterDef&, const SimRegisterDef&) = default;
};

/// A simulated device: its quantities laid out without gaps from `base_address` in the register bank.
struct SimDeviceProfile {
  std::string id, manufacturer, model, description;
  std::uint16_t base_address;
  std::vector<SimRegisterDef> registers;

  friend bool operator==(const SimDeviceProfile&, const SimDeviceProfile&) = default;
};

}  // namespace kx::modbus
