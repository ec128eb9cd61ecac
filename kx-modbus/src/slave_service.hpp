#pragma once

// The slave's request service, below the server task: the function the server loop calls for every request of
// one connection. Private to the library; its tests and fuzz targets call it directly, without sockets.

#include "kx_modbus/records.hpp"
#include "kx_modbus/register_bank.hpp"
#include "protocol/frame.hpp"
#include "protocol/server_loop.hpp"

#include <quorvane/async/unbounded_channel.hpp>

namespace kx::modbus {

/// The request service of one connection: the server's bank and a sending end of its slave-log channel.
/// Thread-safe to call from several threads at once (the bank has its lock, the sender is thread-safe).
struct SlaveService {
  RegisterBank register_bank;
  quorvane::async::Sender<SlaveLogEntry> log_tx;
};

/// Serves one request on the bank: function 3 reads, 6 and 16 write; one not lying wholly inside the bank gets
/// exception 02 and changes nothing (a read of more than 125 registers gets exception 03); any other function
/// exception 01 without a log entry. The log entry goes out while the bank is still locked, so entries leave in the
/// order the requests acted on the bank; a closed channel drops it. Never suspends; locks the bank at most once.
/// (The server's connections serve the same way, but lock the bank once per read pass and hand over the pass's
/// entries together at its end, still under the lock.)
protocol::ServiceResult slave_service_call(const SlaveService& service, const protocol::Request& request);

}  // namespace kx::modbus
