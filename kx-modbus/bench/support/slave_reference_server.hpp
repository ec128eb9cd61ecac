#pragma once

#include "support/slave_server_process.hpp"

namespace kx::modbus::bench {

/// The reference slave: libmodbus serving `holding_registers` registers on 127.0.0.1 (port 0) from one thread
/// with a select() loop, modbus_receive then modbus_reply per ready connection, as libmodbus's own examples
/// serve. The control pipe sits in the same select set. Runs in a ServerProcess body; never returns.
[[noreturn]] void run_libmodbus_reference_server(const ServerControl& control, int holding_registers);

}  // namespace kx::modbus::bench
