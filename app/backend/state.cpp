#include "state.hpp"

#include <kx_modbus/client.hpp>

namespace quorvane {

AppState::AppState()
    : client_slot(std::make_shared<AsyncSlot<std::optional<kx::modbus::ModbusClient>>>()),
      disconnect_requested(std::make_shared<std::atomic<bool>>(false)),
      slave_slot(std::make_shared<AsyncSlot<SlaveState>>()) {}

AppState::~AppState() = default;

}  // namespace quorvane
