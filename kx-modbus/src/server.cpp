#include "kx_modbus/server.hpp"

#include "kx_modbus/diagnostics.hpp"
#include "protocol/server_loop.hpp"
#include "slave_service.hpp"
#include "socket_address.hpp"

#include <quorvane/async/timestamp.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <charconv>
#include <utility>

namespace kx::modbus {

namespace {

using protocol::ExceptionCode;
using protocol::Response;
using protocol::ServiceResult;

// The log texts are built on the hot path of every request: plain appends, no stream or format machinery.
class Text {
 public:
  explicit Text(std::size_t reserve) { text_.reserve(reserve); }
  Text& operator<<(std::string_view s) {
    text_ += s;
    return *this;
  }
  Text& operator<<(std::uint64_t n) {
    char buf[20];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    text_.append(buf, end);
    return *this;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Where the entry of one request goes: straight into the channel, or into the batch of the connection's read pass.
class EntryOut {
 public:
  explicit EntryOut(const quorvane::async::Sender<SlaveLogEntry>& tx) : tx_(&tx) {}
  explicit EntryOut(std::vector<SlaveLogEntry>& batch) : batch_(&batch) {}
  void operator()(std::uint64_t timestamp, protocol::FunctionCode function, std::uint16_t address,
                  std::uint16_t quantity, std::string message) const {
    SlaveLogEntry entry{timestamp, static_cast<std::uint8_t>(function), address, quantity, std::move(message)};
    if (batch_) {
      batch_->push_back(std::move(entry));
    } else {
      // A closed channel means nobody listens any more; the request is answered all the same.
      (void)tx_->send(std::move(entry));
    }
  }

 private:
  const quorvane::async::Sender<SlaveLogEntry>* tx_ = nullptr;
  std::vector<SlaveLogEntry>* batch_ = nullptr;
};

ServiceResult read_holding_registers(const RegisterBank::Guard& bank, const EntryOut& log, std::uint64_t timestamp,
                                     const protocol::ReadHoldingRegistersRequest& read) {
  // size_t keeps A + Q from wrapping at 16 bits.
  const std::size_t a = read.address;
  const std::size_t e = a + read.quantity;
  const std::size_t length = bank.size();
  // The standard's order: the quantity first (one response carries at most 125 registers), then the address range.
  // Refused here, so that the log says what the master was answered.
  if (read.quantity > protocol::max_read_registers) {
    Text message(64);
    message << "Read rejected: " << a << ".." << e << " too long (max "
            << std::uint64_t{protocol::max_read_registers} << ")";
    log(timestamp, protocol::FunctionCode::ReadHoldingRegisters, read.address, read.quantity, message.take());
    return ExceptionCode::IllegalDataValue;
  }
  // A read must lie wholly inside the bank, as a write must: a reply shorter than asked would not match the request.
  if (e > length) {
    Text message(64);
    message << "Read rejected: " << a << ".." << e << " out of range (max " << length << ")";
    log(timestamp, protocol::FunctionCode::ReadHoldingRegisters, read.address, read.quantity, message.take());
    return ExceptionCode::IllegalDataAddress;
  }
  protocol::ReadHoldingRegistersResponse out;
  const auto run = bank.words().subspan(a, read.quantity);
  out.values.assign(run.begin(), run.end());
  Text message(48);
  message << "Read holding regs " << a << ".." << e << " (" << std::uint64_t{read.quantity} << " words)";
  log(timestamp, protocol::FunctionCode::ReadHoldingRegisters, read.address, read.quantity, message.take());
  return Response(std::move(out));
}

ServiceResult write_single_register(const RegisterBank::Guard& bank, const EntryOut& log, std::uint64_t timestamp,
                                    const protocol::WriteSingleRegisterRequest& write) {
  const std::size_t a = write.address;
  if (a >= bank.size()) {
    Text message(48);
    message << "Write rejected: addr " << a << " out of range";
    log(timestamp, protocol::FunctionCode::WriteSingleRegister, write.address, 1, message.take());
    return ExceptionCode::IllegalDataAddress;
  }
  bank.words()[a] = write.value;
  Text message(40);
  message << "Write single reg " << a << " = " << std::uint64_t{write.value};
  log(timestamp, protocol::FunctionCode::WriteSingleRegister, write.address, 1, message.take());
  return Response(protocol::WriteSingleRegisterResponse{write.address, write.value});
}

ServiceResult write_multiple_registers(const RegisterBank::Guard& bank, const EntryOut& log, std::uint64_t timestamp,
                                       const protocol::WriteMultipleRegistersRequest& write) {
  const std::size_t a = write.address;
  const std::size_t count = write.values.size();
  // One frame carries at most 123 words, so the count always fits the log entry's 16 bits.
  const auto quantity = static_cast<std::uint16_t>(count);
  const std::size_t e = a + count;  // may exceed 65535
  const std::size_t length = bank.size();
  if (e > length) {
    Text message(64);
    message << "Write rejected: " << a << ".." << e << " out of range (max " << length << ")";
    log(timestamp, protocol::FunctionCode::WriteMultipleRegisters, write.address, quantity, message.take());
    return ExceptionCode::IllegalDataAddress;
  }
  std::copy(write.values.begin(), write.values.end(), bank.words().begin() + static_cast<std::ptrdiff_t>(a));
  Text message(40);
  message << "Write " << count << " regs at " << a << ".." << e;
  log(timestamp, protocol::FunctionCode::WriteMultipleRegisters, write.address, quantity, message.take());
  return Response(protocol::WriteMultipleRegistersResponse{write.address, quantity});
}

bool served_on_the_bank(const protocol::Request& request) {
  return std::holds_alternative<protocol::ReadHoldingRegistersRequest>(request) ||
         std::holds_alternative<protocol::WriteSingleRegisterRequest>(request) ||
         std::holds_alternative<protocol::WriteMultipleRegistersRequest>(request);
}

// One request of function 3, 6 or 16 on the locked bank; its entry goes to `log` while the bank is still locked.
ServiceResult serve_on_bank(const RegisterBank::Guard& bank, const EntryOut& log, std::uint64_t timestamp,
                            const protocol::Request& request) {
  if (const auto* read = std::get_if<protocol::ReadHoldingRegistersRequest>(&request)) {
    return read_holding_registers(bank, log, timestamp, *read);
  }
  if (const auto* single = std::get_if<protocol::WriteSingleRegisterRequest>(&request)) {
    return write_single_register(bank, log, timestamp, *single);
  }
  return write_multiple_registers(bank, log, timestamp, std::get<protocol::WriteMultipleRegistersRequest>(request));
}

// The service of one accepted connection. Over one read pass it keeps the bank locked from its first request on
// and gathers the pass's entries; at the end of the pass it hands them to the channel in one step, still under
// the lock, so entries of all connections leave in the order their requests acted on the bank, and a pipelining
// master costs the log one hand-over (and at most one wake of its reader) per pass instead of one per request.
// The entries gather in a vector of the pass's thread (a pass runs on one thread, and no other pass comes between
// its requests there), so an idle connection keeps no room for them.
class SlaveConnection {
 public:
  explicit SlaveConnection(SlaveService service) : service_(std::move(service)) {}

  ServiceResult call(const protocol::Request& request) {
    if (!served_on_the_bank(request)) return ExceptionCode::IllegalFunction;
    const auto timestamp = quorvane::async::now_unix_millis();
    if (!bank_) bank_.emplace(service_.register_bank.lock());
    return serve_on_bank(*bank_, EntryOut(pass_entries()), timestamp, request);
  }

  void end_of_pass() {
    if (auto& batch = pass_entries(); !batch.empty()) (void)service_.log_tx.send_all(batch);
    bank_.reset();
  }

 private:
  static std::vector<SlaveLogEntry>& pass_entries() {
    thread_local std::vector<SlaveLogEntry> batch;
    return batch;
  }

  SlaveService service_;
  std::optional<RegisterBank::Guard> bank_;
};

// Prefix and detail appended in place (g++ 12 at -O3 warns falsely on "literal" + std::string).
void diagnose(DiagnosticLevel level, std::string_view prefix, std::string_view detail = {}) {
  std::string message;
  message.reserve(prefix.size() + detail.size());
  message.append(prefix).append(detail);
  emit_diagnostic(level, server_diagnostic_target, std::move(message));
}

// address:port, an IPv6 address in brackets with a numeric scope id (Asio would print an interface name).
std::string endpoint_text(const net::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string text;
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    const auto scope = v6.scope_id();
    v6.scope_id(0);
    text.append("[").append(v6.to_string());
    if (scope != 0) text.append("%").append(std::to_string(scope));
    text.append("]");
  } else {
    text = address.to_string();
  }
  text.append(":").append(std::to_string(endpoint.port()));
  return text;
}

}  // namespace

protocol::ServiceResult slave_service_call(const SlaveService& service, const protocol::Request& request) {
  if (!served_on_the_bank(request)) return ExceptionCode::IllegalFunction;
  const auto timestamp = quorvane::async::now_unix_millis();
  const auto bank = service.register_bank.lock();
  return serve_on_bank(bank, EntryOut(service.log_tx), timestamp, request);
}

namespace detail {

// Completes when true is sent or the sending end is gone. The server task owns the receiving end until it has ended
// altogether, so that the sender's owner can await that end (`WatchSender::closed`).
net::awaitable<void> await_server_shutdown(quorvane::async::WatchReceiver& receiver) {
  co_await quorvane::async::wait_until_true_or_closed(receiver);
}

// The connection hook of the accept loop: every accepted connection gets its own SlaveService on copies of the
// server's bank handle and log sender, released when that connection ends.
protocol::MakeService slave_server_accept_loop(RegisterBank bank, quorvane::async::Sender<SlaveLogEntry> log_tx) {
  return [bank = std::move(bank), log_tx = std::move(log_tx)](const net::ip::tcp::socket&) -> protocol::Service {
    auto connection = std::make_shared<SlaveConnection>(SlaveService{bank, log_tx});
    return protocol::Service(
        [connection](const protocol::Request& request) { return connection->call(request); },
        [connection] { connection->end_of_pass(); });
  };
}

// The end of one connection's request loop (the server loop has already released its service and closed its
// socket): an orderly close, or one by the server's own end, says nothing; anything else is reported.
void slave_connection_task(std::error_code ec) {
  if (ec) diagnose(DiagnosticLevel::Error, "Slave connection error: ", ec.message());
}

// A flood that would take the descriptors the rest of the program needs: said once per burst.
void slave_connections_refused(std::size_t in_use, std::size_t limit) {
  Text detail(96);
  detail << in_use << " of " << limit << " descriptors in use, " << std::uint64_t{protocol::descriptor_reserve}
         << " kept for the rest of the program";
  diagnose(DiagnosticLevel::Error, "Slave refusing connections: ", detail.take());
}

// Serves until the shutdown signal or a failed accept; the server loop then closes the listener and every
// connection this server accepted and waits for their end, so "Server stopped" is the server's last entry.
net::awaitable<void> slave_server_task(net::ip::tcp::acceptor listener, net::ip::tcp::endpoint address,
                                       RegisterBank bank, quorvane::async::Sender<SlaveLogEntry> log_tx,
                                       quorvane::async::WatchReceiver shutdown_rx,
                                       protocol::PickExecutor connection_executors) {
  diagnose(DiagnosticLevel::Info, "Modbus slave server listening on ", endpoint_text(address));
  // Each awaitable is built in a statement of its own: g++ 12 may destroy a temporary twice when it shares a
  // full-expression with co_await.
  auto shutdown = await_server_shutdown(shutdown_rx);
  auto loop = protocol::run_server_loop(listener, slave_server_accept_loop(std::move(bank), log_tx),
                                        &slave_connection_task, std::move(shutdown), std::move(connection_executors),
                                        &slave_connections_refused);
  const std::error_code ec = co_await std::move(loop);
  if (ec) diagnose(DiagnosticLevel::Error, "Slave server error: ", ec.message());
  diagnose(DiagnosticLevel::Info, "Slave server stopped");
  // The page learns from this entry that the server has gone: a flood that fills the backlog must not cost it.
  (void)log_tx.send_past_capacity(SlaveLogEntry{quorvane::async::now_unix_millis(), 0, 0, 0, "Server stopped"});
  { auto last = std::move(log_tx); }  // the log closes as soon as its reader has taken this entry
  // Leaving the frame releases the shutdown receiver: whoever awaits the signal's close learns the server has ended.
}

// Takes its own copy of the configuration: the coroutine starts only when awaited or spawned.
net::awaitable<Expected<SlaveServerHandles, std::string>> start_slave_server(
    net::any_io_executor executor, SlaveConfig config, protocol::PickExecutor connection_executors) {
  const auto address = parse_socket_address(config.bind_addr, config.port);
  if (!address) co_return unexpected(std::string("invalid socket address syntax"));

  // SO_REUSEADDR, as servers set it: on Linux it lets the listener bind while connections of an earlier server on
  // this port are still closing or in TIME_WAIT (a stop followed by a start), while a port that another listener
  // holds stays refused ("Address already in use").
  net::ip::tcp::acceptor listener(executor);
  boost::system::error_code ec;
  listener.open(address->protocol(), ec);
  if (!ec) listener.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) listener.bind(*address, ec);
  if (!ec) listener.listen(net::socket_base::max_listen_connections, ec);
  if (ec) co_return unexpected(ec.message());
  const auto local_endpoint = listener.local_endpoint(ec);
  if (ec) co_return unexpected(ec.message());

  RegisterBank bank(config.register_count);
  auto channel = quorvane::async::make_unbounded_channel<SlaveLogEntry>(executor, slave_log_backlog);
  auto signal = quorvane::async::make_watch_signal(executor);
  // On a strand: the accept loop and the shutdown wait race each other, and the one that ends first cancels the
  // other; on a loop run by several threads they must not run at the same time.
  net::co_spawn(
      net::make_strand(executor),
      slave_server_task(std::move(listener), *address, bank, std::move(channel.sender), std::move(signal.receiver),
                        std::move(connection_executors)),
      net::detached);
  co_return SlaveServerHandles{std::move(bank), std::move(channel.receiver), std::move(signal.sender), local_endpoint};
}

}  // namespace detail

net::awaitable<Expected<SlaveServerHandles, std::string>> start_slave_server(
    net::any_io_executor executor, const SlaveConfig& config, protocol::PickExecutor connection_executors) {
  return detail::start_slave_server(std::move(executor), config, std::move(connection_executors));
}

}  // namespace kx::modbus
