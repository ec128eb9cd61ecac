#include "kx_modbus/client.hpp"

#include "kx_modbus/codec.hpp"
#include "kx_modbus/diagnostics.hpp"
#include "protocol/client_context.hpp"
#include "protocol/error.hpp"
#include "protocol/frame.hpp"
#include "socket_address.hpp"

#include <quorvane/async/async_mutex.hpp>
#include <quorvane/async/timestamp.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace kx::modbus {

namespace detail {

struct LockedContext {
  explicit LockedContext(protocol::ClientContext c) : ctx(std::move(c)) {}
  quorvane::async::AsyncMutex mutex;
  protocol::ClientContext ctx;
};

void set_request_timeout(ModbusClient& client, std::chrono::steady_clock::duration timeout) noexcept {
  client.request_timeout_ = timeout;
}

}  // namespace detail

namespace {

using protocol::ExceptionCode;
using protocol::RequestFailure;
using protocol::RequestOutcome;
using protocol::RequestTimeout;

// One address past the last register: a block never reaches beyond it.
constexpr std::uint32_t address_space = 0x10000;

net::awaitable<quorvane::async::AsyncMutexGuard> lock(quorvane::async::AsyncMutex& mutex) {
  // The free lock is taken in place: `lock()` would complete through the executor, a needless hop to another
  // worker thread on every call.
  auto guard = mutex.try_lock();
  if (!guard.owns_lock()) guard = co_await mutex.lock();
  co_return guard;
}

std::string exception_name(ExceptionCode code) {
  switch (code) {
    case ExceptionCode::IllegalFunction:
      return "IllegalFunction";
    case ExceptionCode::IllegalDataAddress:
      return "IllegalDataAddress";
    case ExceptionCode::IllegalDataValue:
      return "IllegalDataValue";
    case ExceptionCode::ServerDeviceFailure:
      return "ServerDeviceFailure";
    case ExceptionCode::Acknowledge:
      return "Acknowledge";
    case ExceptionCode::ServerDeviceBusy:
      return "ServerDeviceBusy";
    case ExceptionCode::MemoryParityError:
      return "MemoryParityError";
    case ExceptionCode::GatewayPathUnavailable:
      return "GatewayPathUnavailable";
    case ExceptionCode::GatewayTargetDeviceFailedToRespond:
      return "GatewayTargetDevice";
  }
  return "Custom(" + std::to_string(static_cast<unsigned>(code)) + ")";
}

void append_hex_word(std::string& out, std::uint16_t word) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(word >> shift) & 0xF];
}

std::string bit_list_text(const protocol::Bits& bits) {
  std::string out = "[";
  const auto shown = std::min<std::size_t>(bits.size(), 16);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += bits[i] ? '1' : '0';
  }
  out += ']';
  return out;
}

std::string register_list_text(std::span<const std::uint16_t> words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    append_hex_word(out, words[i]);
    out += '"';
  }
  out += ']';
  return out;
}

enum class Area { Coils, DiscreteInputs, InputRegisters, HoldingRegisters };

Area area_of(const std::string& register_area) {
  if (register_area == "coil") return Area::Coils;
  if (register_area == "discrete") return Area::DiscreteInputs;
  if (register_area == "input") return Area::InputRegisters;
  return Area::HoldingRegisters;
}

std::uint8_t code(protocol::FunctionCode function) {
  return static_cast<std::uint8_t>(function);
}

std::uint8_t read_function(Area area) {
  switch (area) {
    case Area::Coils:
      return code(protocol::FunctionCode::ReadCoils);
    case Area::DiscreteInputs:
      return code(protocol::FunctionCode::ReadDiscreteInputs);
    case Area::InputRegisters:
      return code(protocol::FunctionCode::ReadInputRegisters);
    case Area::HoldingRegisters:
      break;
  }
  return code(protocol::FunctionCode::ReadHoldingRegisters);
}

bool is_bit_area(Area area) {
  return area == Area::Coils || area == Area::DiscreteInputs;
}

std::string_view area_name(Area area) {
  switch (area) {
    case Area::Coils:
      return "coils";
    case Area::DiscreteInputs:
      return "discrete inputs";
    case Area::InputRegisters:
      return "input registers";
    case Area::HoldingRegisters:
      break;
  }
  return "holding registers";
}

// A part of a block that reads NaN says why in the log: the reply text the interface shows is only NaN.
void report_unread(Area area, std::uint16_t address, std::uint16_t quantity, std::string_view why) {
  std::string message = "Read of ";
  message.append(area_name(area)).append(" ").append(std::to_string(address)).append("..");
  message.append(std::to_string(std::uint32_t{address} + quantity)).append(" failed: ").append(why);
  emit_diagnostic(DiagnosticLevel::Error, client_diagnostic_target, std::move(message));
}

// Reports an outcome that brought fewer than `quantity` values, or none; a full reply reports nothing.
template <class T>
void report_outcome(Area area, std::uint16_t address, std::uint16_t quantity, const RequestOutcome<T>& outcome) {
  switch (outcome.index()) {
    case 0: {
      const auto got = std::get<0>(outcome).size();
      if (got < quantity) {
        report_unread(area, address, quantity,
                      "the reply holds " + std::to_string(got) + " of " + std::to_string(quantity) + " values");
      }
      return;
    }
    case 1:
      return report_unread(area, address, quantity, "device exception " + exception_name(std::get<1>(outcome)));
    case 2:
      return report_unread(area, address, quantity, std::get<2>(outcome).message);
    default:
      return report_unread(area, address, quantity, "no reply in time");
  }
}

// One request of a block: registers (or bits) [start, start + quantity), whose reply goes to the block's buffer
// from `first` on; `received` counts the words the reply held (0 for a request that failed or was not sent).
struct Part {
  std::uint32_t start = 0;
  std::uint32_t quantity = 0;
  std::size_t first = 0;
  std::size_t received = 0;
};

// How a request of a block ended, as far as the block's later requests are concerned.
enum class PartEnd {
  Answered,      // the device answered: data or its exception
  Failed,        // the reply did not fit the request; the connection is still in step
  EndsTheBlock,  // timeout or connection failure: the block's remaining requests are not sent
};

template <class T>
PartEnd part_end(const RequestOutcome<T>& outcome) {
  if (outcome.index() == 0 || outcome.index() == 1) return PartEnd::Answered;
  if (outcome.index() == 3) return PartEnd::EndsTheBlock;
  const auto& error = std::get<RequestFailure>(outcome).error;
  const bool in_step = error.category() == protocol::protocol_category() &&
                       error != std::error_code(protocol::ProtocolErrc::ConnectionClosed);
  return in_step ? PartEnd::Failed : PartEnd::EndsTheBlock;
}

// Stores a bit reply at `part.first` (one word per bit, 1 for on) and records it.
void store_bits(const ModbusClient& client, std::uint8_t fc, const RequestOutcome<protocol::Bits>& outcome,
                Part& part, std::vector<std::uint16_t>& words) {
  if (outcome.index() != 0) return;
  const auto& bits = std::get<0>(outcome);
  const auto address = static_cast<std::uint16_t>(part.start);
  log_traffic(client, "RX", fc, address, bit_list_text(bits), static_cast<std::uint16_t>(bits.size()));
  for (std::size_t i = 0; i < bits.size(); ++i) words[part.first + i] = bits[i] ? 1 : 0;
  part.received = bits.size();
}

// Stores a register reply at `part.first` as it came and records it.
void store_registers(const ModbusClient& client, std::uint8_t fc, const RequestOutcome<protocol::RegisterWords>& outcome,
                     Part& part, std::vector<std::uint16_t>& words, bool recording) {
  if (outcome.index() != 0) return;
  const auto& regs = std::get<0>(outcome);
  const auto address = static_cast<std::uint16_t>(part.start);
  if (recording) {
    log_traffic(client, "RX", fc, address,
                register_list_text(std::span(regs.data(), std::min<std::size_t>(regs.size(), 8))),
                static_cast<std::uint16_t>(regs.size()));
  }
  std::copy(regs.begin(), regs.end(), words.begin() + static_cast<std::ptrdiff_t>(part.first));
  part.received = regs.size();
}

// One request of a block: records TX, waits for the reply or `timeout`, and stores what came back.
// Each branch awaits into its own local: g++ 12 miscompiles a co_await inside a conditional expression.
net::awaitable<PartEnd> read_part(const ModbusClient& client, protocol::ClientContext& ctx, Area area, Part& part,
                                  std::vector<std::uint16_t>& words, std::chrono::steady_clock::duration timeout,
                                  bool recording) {
  const auto fc = read_function(area);
  const auto address = static_cast<std::uint16_t>(part.start);
  const auto quantity = static_cast<std::uint16_t>(part.quantity);
  if (recording) log_traffic(client, "TX", fc, address, "count=" + std::to_string(quantity), quantity);
  switch (area) {
    case Area::Coils: {
      auto outcome = co_await ctx.read_coils(address, quantity, timeout);
      report_outcome(area, address, quantity, outcome);
      store_bits(client, fc, outcome, part, words);
      co_return part_end(outcome);
    }
    case Area::DiscreteInputs: {
      auto outcome = co_await ctx.read_discrete_inputs(address, quantity, timeout);
      report_outcome(area, address, quantity, outcome);
      store_bits(client, fc, outcome, part, words);
      co_return part_end(outcome);
    }
    case Area::InputRegisters: {
      auto outcome = co_await ctx.read_input_registers(address, quantity, timeout);
      report_outcome(area, address, quantity, outcome);
      store_registers(client, fc, outcome, part, words, recording);
      co_return part_end(outcome);
    }
    case Area::HoldingRegisters:
      break;
  }
  auto outcome = co_await ctx.read_holding_registers(address, quantity, timeout);
  report_outcome(area, address, quantity, outcome);
  store_registers(client, fc, outcome, part, words, recording);
  co_return part_end(outcome);
}

// The requests that read one block, each at most `per_request` long, cut only between tags: a tag's words always
// come from one reply, taken at one moment, never from two (a float assembled from two replies would be a value
// the device never held). `ranges[k]` is tag k's [address, end), its end cut at the top of the table. Tags may
// overlap; where no cut between tags exists, the next request starts at the first tag not yet covered, so two
// requests may share registers. `part_of[k]` is the request that tag k is decoded from.
std::vector<Part> plan_parts(std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges, std::uint32_t per_request,
                             std::vector<std::size_t>& part_of) {
  std::vector<std::size_t> order(ranges.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranges[a].first < ranges[b].first; });
  std::vector<std::uint8_t> covered(order.size(), 0);
  part_of.assign(ranges.size(), 0);
  std::vector<Part> parts;
  std::size_t words = 0;
  std::size_t next = 0;
  while (next < order.size()) {
    const std::uint32_t start = ranges[order[next]].first;
    const std::uint32_t limit = start + per_request;
    std::uint32_t end = start;
    // A tag is at most 4 wide, so the first uncovered one always fits and every request covers at least it.
    for (std::size_t q = next; q < order.size() && ranges[order[q]].first < limit; ++q) {
      if (covered[q] || ranges[order[q]].second > limit) continue;
      covered[q] = 1;
      part_of[order[q]] = parts.size();
      end = std::max(end, ranges[order[q]].second);
    }
    parts.push_back(Part{start, end - start, words, 0});
    words += end - start;
    while (next < order.size() && covered[next]) ++next;
  }
  return parts;
}

// Writes one request's outcome as the write's result.
template <class T>
Expected<Unit, ModbusError> write_result(const RequestOutcome<T>& outcome, const ModbusTag& tag) {
  switch (outcome.index()) {
    case 0:
      return Unit{};
    case 1:
      return unexpected(ModbusError::write_failed("Device rejected write (" + exception_name(std::get<1>(outcome)) +
                                                  ") \u2014 device may not support writes"));
    case 2:
      return unexpected(ModbusError::write_failed(std::get<2>(outcome).message));
    default:
      return unexpected(ModbusError::timeout("Write timeout for tag '" + tag.name + "'"));
  }
}

}  // namespace

ModbusClient::ModbusClient(std::unique_ptr<detail::LockedContext> ctx, Endianness endianness)
    : ctx_(std::move(ctx)), endianness_(endianness) {}

ModbusClient::ModbusClient(ModbusClient&&) noexcept = default;
ModbusClient& ModbusClient::operator=(ModbusClient&&) noexcept = default;
ModbusClient::~ModbusClient() = default;

net::awaitable<Expected<ModbusClient, ModbusError>> modbus_client_connect(const ModbusConfig& config) {
  const auto text = config.ip + ":" + std::to_string(config.port);
  const auto endpoint = detail::parse_socket_address(config.ip, config.port);
  if (!endpoint) {
    co_return unexpected(ModbusError::invalid_config("Invalid address '" + text + "': invalid socket address syntax"));
  }
  net::ip::tcp::socket socket(co_await net::this_coro::executor);
  auto [ec] = co_await socket.async_connect(*endpoint, net::as_tuple(net::use_awaitable));
  if (ec) co_return unexpected(ModbusError::connection_failed(std::error_code(ec)));
  auto ctx = std::make_unique<detail::LockedContext>(protocol::ClientContext(std::move(socket), config.unit_id));
  co_return ModbusClient(std::move(ctx), config.endianness);
}

net::awaitable<std::vector<TagValue>> modbus_client_read_tags(const ModbusClient& client,
                                                              std::span<const ModbusTag> tags) {
  auto guard = co_await lock(client.ctx_->mutex);
  auto& ctx = client.ctx_->ctx;
  const bool recording = client.traffic_tx_.has_value();  // spares building record texts nobody receives
  std::vector<TagValue> values;
  values.reserve(tags.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::vector<std::size_t> part_of;
  std::vector<std::uint16_t> words;

  std::size_t i = 0;
  while (i < tags.size()) {
    // Block bounds in 32 bits: 16-bit arithmetic would wrap the end of a block at 65535 round to a small
    // address and lose the tag there.
    const std::uint32_t start = tags[i].address;
    std::uint32_t end = start + register_width(tags[i].type);
    const auto& area_text = tags[i].register_area;
    std::size_t j = i + 1;
    while (j < tags.size() && tags[j].register_area == area_text && tags[j].address >= start &&
           tags[j].address <= end) {
      end = std::max<std::uint32_t>(end, tags[j].address + register_width(tags[j].type));
      ++j;
    }

    // A device holds no register past 65535: a request stops there, and a tag reaching beyond reads NaN.
    // One request carries at most 125 registers or 2000 bits; a longer block goes out as consecutive requests,
    // cut between tags, which share the block's one deadline.
    const auto area = area_of(area_text);
    ranges.clear();
    for (std::size_t k = i; k < j; ++k) {
      const std::uint32_t a = tags[k].address;
      ranges.emplace_back(a, std::min<std::uint32_t>(a + register_width(tags[k].type), address_space));
    }
    const std::uint32_t per_request = is_bit_area(area) ? protocol::max_read_bits : protocol::max_read_registers;
    auto parts = plan_parts(ranges, per_request, part_of);
    words.assign(parts.back().first + parts.back().quantity, 0);
    const auto deadline = std::chrono::steady_clock::now() + client.request_timeout();
    for (auto& part : parts) {
      // After a timeout or a lost connection, or once the deadline has passed, the rest of the block is not
      // asked for: it could only hold the read up by one more deadline each.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      if (co_await read_part(client, ctx, area, part, words, left, recording) == PartEnd::EndsTheBlock) break;
    }

    for (std::size_t k = i; k < j; ++k) {
      const auto& part = parts[part_of[k - i]];
      const std::size_t offset = tags[k].address - part.start;
      const std::size_t width = register_width(tags[k].type);
      double value = std::numeric_limits<double>::quiet_NaN();
      if (tags[k].address + width <= address_space && offset + width <= part.received) {
        value = registers_to_f64(std::span(words).subspan(part.first + offset, width), tags[k].type,
                                 client.endianness()) *
                tags[k].scale;
      }
      values.push_back(TagValue::float64(value));
    }
    i = j;
  }
  co_return values;
}

net::awaitable<Expected<Unit, ModbusError>> modbus_client_write_tag(const ModbusClient& client, const ModbusTag& tag,
                                                                    const TagValue& value) {
  auto guard = co_await lock(client.ctx_->mutex);
  auto& ctx = client.ctx_->ctx;
  const double v = value.as_f64();
  const auto timeout = client.request_timeout();

  if (tag.register_area == "coil") {
    const bool on = v != 0.0;  // NaN counts as on, -0 as off
    log_traffic(client, "TX", code(protocol::FunctionCode::WriteSingleCoil), tag.address, on ? "coil=ON" : "coil=OFF", 1);
    auto first = co_await ctx.write_single_coil(tag.address, on, timeout);
    if (first.index() == 0) co_return Unit{};
    log_traffic(client, "TX", code(protocol::FunctionCode::WriteMultipleCoils), tag.address, "(retry with FC0F)", 1);
    const protocol::Bits bits{on};
    auto retry = co_await ctx.write_multiple_coils(tag.address, bits, timeout);
    co_return write_result(retry, tag);
  }

  const auto words = f64_to_registers(v, tag.type, client.endianness());
  if (words.size() == 1) {
    if (client.traffic_tx_) {
      std::string data;
      append_hex_word(data, words[0]);
      log_traffic(client, "TX", code(protocol::FunctionCode::WriteSingleRegister), tag.address, data, 1);
    }
    auto outcome = co_await ctx.write_single_register(tag.address, words[0], timeout);
    co_return write_result(outcome, tag);
  }
  if (client.traffic_tx_) {
    log_traffic(client, "TX", code(protocol::FunctionCode::WriteMultipleRegisters), tag.address, register_list_text(words), static_cast<std::uint16_t>(words.size()));
  }
  auto outcome = co_await ctx.write_multiple_registers(tag.address, words, timeout);
  co_return write_result(outcome, tag);
}

net::awaitable<Expected<Unit, ModbusError>> modbus_client_disconnect(const ModbusClient& client) {
  auto guard = co_await lock(client.ctx_->mutex);
  auto done = client.ctx_->ctx.shutdown();
  if (!done) co_return unexpected(ModbusError::protocol_error(std::move(done).error()));
  co_return Unit{};
}

void set_traffic_sender(ModbusClient& client, quorvane::async::Sender<TrafficEntry> sender) {
  client.traffic_tx_ = std::move(sender);
}

void log_traffic(const ModbusClient& client, std::string_view direction, std::uint8_t function_code,
                 std::uint16_t address, std::string_view data, std::uint16_t length) {
  if (!client.traffic_tx_) return;
  client.traffic_tx_->send(TrafficEntry{quorvane::async::now_unix_millis(), std::string(direction), function_code, address,
                                        std::string(data), length});
}

}  // namespace kx::modbus
