/*
 * Creates AppState's three shared handles once; commands then change only what lies behind them.
 */
#include "state.hpp"

namespace quorvane {

AppState::AppState()
    : client_slot(std::make_shared<AsyncSlot<MasterSlot>>()),
      disconnect_requested(std::make_shared<std::atomic<bool>>(false)),
      slave_slot(std::make_shared<AsyncSlot<SlaveState>>()) {}

AppState::~AppState() = default;

}  // namespace quorvane
