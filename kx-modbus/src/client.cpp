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
#include <optional>
#include <string>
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

// "holding registers 10..12", or "holding registers 10" for one.
std::string span_text(Area area, std::uint32_t start, std::uint32_t quantity) {
  std::string text(area_name(area));
  text += ' ';
  text += std::to_string(start);
  if (quantity > 1) text.append("..").append(std::to_string(start + quantity - 1));
  return text;
}

// "5 s", or "300 ms" for a limit of no whole number of seconds.
std::string limit_text(std::chrono::steady_clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// A transport failure leaves nothing to go on with: the device closed or reset the connection, or the system
// failed it. A failure of the protocol's own (a reply that does not fit its request) leaves the stream in step.
bool loses_connection(const RequestFailure& failure) {
  return failure.error.category() != protocol::protocol_category() ||
         failure.error == std::error_code(protocol::ProtocolErrc::ConnectionClosed);
}

// Why a request of a block brought less than it asked for.
enum class Shortfall {
  None,       // a whole reply, or a shorter one
  NotSent,    // an earlier request of the read went unanswered
  Exception,  // the device answered with an exception
  Failed,     // the reply did not fit the request
  TimedOut,   // no reply before the deadline
};

// One request of a block: registers (or bits) [start, start + quantity), whose reply goes to the block's buffer
// from `first` on; `received` counts the words the reply held.
struct Part {
  std::uint32_t start = 0;
  std::uint32_t quantity = 0;
  std::size_t first = 0;
  std::size_t received = 0;
  Shortfall shortfall = Shortfall::NotSent;
  ExceptionCode exception = ExceptionCode::IllegalFunction;
  std::string failure;  // the protocol's text, for Failed
};

Part part_at(std::uint32_t start, std::uint32_t quantity, std::size_t first) {
  Part part;
  part.start = start;
  part.quantity = quantity;
  part.first = first;
  return part;
}

// A part of a block that reads NaN says why in the log as well as in the reply.
void report_unread(const Part& part, Area area, std::string_view why) {
  std::string message = "Read of " + span_text(area, part.start, part.quantity) + " failed: ";
  message.append(why);
  emit_diagnostic(DiagnosticLevel::Error, client_diagnostic_target, std::move(message));
}

// Notes how a request ended in its part, and reports one that brought fewer than it asked for. A lost connection
// is the caller's to handle; it is returned.
template <class T>
std::optional<ModbusError> note_outcome(Part& part, Area area, const RequestOutcome<T>& outcome) {
  switch (outcome.index()) {
    case 0: {
      part.shortfall = Shortfall::None;
      const auto got = std::get<0>(outcome).size();
      if (got < part.quantity) {
        report_unread(part, area,
                      "the reply holds " + std::to_string(got) + " of " + std::to_string(part.quantity) + " values");
      }
      return std::nullopt;
    }
    case 1:
      part.shortfall = Shortfall::Exception;
      part.exception = std::get<1>(outcome);
      report_unread(part, area, "device exception " + exception_name(part.exception));
      return std::nullopt;
    case 2: {
      const auto& failure = std::get<2>(outcome);
      report_unread(part, area, failure.message);
      if (loses_connection(failure)) return ModbusError::connection_lost(failure.error);
      part.shortfall = Shortfall::Failed;
      part.failure = printable_text(failure.message);
      return std::nullopt;
    }
    default:
      part.shortfall = Shortfall::TimedOut;
      report_unread(part, area, "no reply in time");
      return std::nullopt;
  }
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

// One request of a block: records TX, waits for the reply or `timeout`, and stores what came back; a lost
// connection is returned.
// Each branch awaits into its own local: g++ 12 miscompiles a co_await inside a conditional expression.
net::awaitable<std::optional<ModbusError>> read_part(const ModbusClient& client, protocol::ClientContext& ctx,
                                                     Area area, Part& part, std::vector<std::uint16_t>& words,
                                                     std::chrono::steady_clock::duration timeout, bool recording) {
  const auto fc = read_function(area);
  const auto address = static_cast<std::uint16_t>(part.start);
  const auto quantity = static_cast<std::uint16_t>(part.quantity);
  if (recording) log_traffic(client, "TX", fc, address, "count=" + std::to_string(quantity), quantity);
  switch (area) {
    case Area::Coils: {
      auto outcome = co_await ctx.read_coils(address, quantity, timeout);
      store_bits(client, fc, outcome, part, words);
      co_return note_outcome(part, area, outcome);
    }
    case Area::DiscreteInputs: {
      auto outcome = co_await ctx.read_discrete_inputs(address, quantity, timeout);
      store_bits(client, fc, outcome, part, words);
      co_return note_outcome(part, area, outcome);
    }
    case Area::InputRegisters: {
      auto outcome = co_await ctx.read_input_registers(address, quantity, timeout);
      store_registers(client, fc, outcome, part, words, recording);
      co_return note_outcome(part, area, outcome);
    }
    case Area::HoldingRegisters:
      break;
  }
  auto outcome = co_await ctx.read_holding_registers(address, quantity, timeout);
  store_registers(client, fc, outcome, part, words, recording);
  co_return note_outcome(part, area, outcome);
}

// The requests that read one block, each at most `per_request` long, cut only between tags: a tag's words always
// come from one reply, taken at one moment, never from two (a float assembled from two replies would be a value
// the device never held). `ranges[k]` is tag k's [address, end), its end cut at the top of the table. Tags may
// overlap; where no cut between tags exists, the next request starts at the first tag not yet covered, so two
// requests may share registers. `part_of[k]` is the request that tag k is decoded from.
void plan_parts(std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges, std::uint32_t per_request,
                std::vector<Part>& parts, std::vector<std::size_t>& part_of) {
  parts.clear();
  part_of.assign(ranges.size(), 0);
  std::vector<std::size_t> order(ranges.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ranges[a].first < ranges[b].first; });
  std::vector<std::uint8_t> covered(order.size(), 0);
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
    parts.push_back(part_at(start, end - start, words));
    words += end - start;
    while (next < order.size() && covered[next]) ++next;
  }
}

// Why a tag of a block that was read has no value: the one line the reply carries beside it.
std::string unread_cause(const Part& part, bool past_the_end, const ModbusClient& client) {
  if (past_the_end) return "Not read: the tag reaches past address 65535";
  switch (part.shortfall) {
    case Shortfall::None:
      return "Short reply: the reply holds " + std::to_string(part.received) + " of " +
             std::to_string(part.quantity) + " values";
    case Shortfall::NotSent:
      return "Not read: the device did not answer an earlier request";
    case Shortfall::Exception:
      return exception_name(part.exception);
    case Shortfall::Failed:
      return "Read failed: " + part.failure;
    case Shortfall::TimedOut:
      break;
  }
  return "Timeout: no reply within " + limit_text(client.request_timeout());
}

// The error of a read none of whose tags could be read, from the first tag of its first block: what it shows as
// the poll's failure, with where it happened.
ModbusError block_error(const Part& part, bool past_the_end, Area area, const ModbusClient& client) {
  const auto where = " (" + span_text(area, part.start, part.quantity) + ")";
  if (past_the_end) return ModbusError::read_failed("the tag reaches past address 65535" + where);
  switch (part.shortfall) {
    case Shortfall::None:
      return ModbusError::read_failed("the reply holds " + std::to_string(part.received) + " of " +
                                      std::to_string(part.quantity) + " values" + where);
    case Shortfall::Exception:
      return ModbusError::read_failed("device exception " + exception_name(part.exception) + where);
    case Shortfall::Failed:
      return ModbusError::read_failed(part.failure + where);
    case Shortfall::NotSent:
    case Shortfall::TimedOut:
      break;
  }
  return ModbusError::timeout("no reply within " + limit_text(client.request_timeout()) + where);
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
    case 2: {
      const auto& failure = std::get<2>(outcome);
      if (loses_connection(failure)) return unexpected(ModbusError::connection_lost(failure.error));
      return unexpected(ModbusError::write_failed(printable_text(failure.message)));
    }
    default:
      return unexpected(ModbusError::timeout("Write timeout for tag '" + printable_text(tag.name) + "'"));
  }
}

// The areas a master can only read; a write to one of them is refused before anything is sent.
std::optional<std::string_view> read_only_area(Area area) {
  if (area == Area::DiscreteInputs) return "Discrete input";
  if (area == Area::InputRegisters) return "Input register";
  return std::nullopt;
}

}  // namespace

ModbusClient::ModbusClient(std::unique_ptr<detail::LockedContext> ctx, Endianness endianness)
    : ctx_(std::move(ctx)), endianness_(endianness) {}

ModbusClient::ModbusClient(ModbusClient&&) noexcept = default;
ModbusClient& ModbusClient::operator=(ModbusClient&&) noexcept = default;
ModbusClient::~ModbusClient() = default;

net::awaitable<Expected<ModbusClient, ModbusError>> modbus_client_connect(const ModbusConfig& config) {
  // The host text comes from outside: the error quotes it cut and printable.
  const auto text = printable_text(config.ip) + ":" + std::to_string(config.port);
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

net::awaitable<Expected<TagReadings, ModbusError>> modbus_client_read_tags(const ModbusClient& client,
                                                                          std::span<const ModbusTag> tags) {
  auto guard = co_await lock(client.ctx_->mutex);
  auto& ctx = client.ctx_->ctx;
  const bool recording = client.traffic_tx_.has_value();  // spares building record texts nobody receives
  TagReadings out;
  out.values.reserve(tags.size());
  std::optional<ModbusError> nothing_read;  // the first block's failure, while no tag has been read
  bool any_read = false;
  bool answered = true;  // false once a request went unanswered: the rest of the read is not asked for
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::vector<Part> parts;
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
    const std::uint32_t top = std::min(end, address_space);
    const std::uint32_t per_request = is_bit_area(area) ? protocol::max_read_bits : protocol::max_read_registers;
    const bool split = top - start > per_request;
    if (split) {
      ranges.clear();
      for (std::size_t k = i; k < j; ++k) {
        const std::uint32_t a = tags[k].address;
        ranges.emplace_back(a, std::min<std::uint32_t>(a + register_width(tags[k].type), address_space));
      }
      plan_parts(ranges, per_request, parts, part_of);
    } else {
      parts.clear();
      parts.push_back(part_at(start, top - start, 0));  // the common block: one request holds it all
    }
    words.assign(parts.back().first + parts.back().quantity, 0);
    const auto deadline = std::chrono::steady_clock::now() + client.request_timeout();
    for (auto& part : parts) {
      // After a request went unanswered, nothing more is asked for in this read: a device that has stopped
      // answering would hold the read up by one more deadline per request. So a hung device is reported within
      // one deadline; the connection stays, as a timeout does not lose it.
      if (!answered) break;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        part.shortfall = Shortfall::TimedOut;
        answered = false;
        break;
      }
      auto request = read_part(client, ctx, area, part, words, left, recording);
      if (auto lost = co_await std::move(request)) co_return unexpected(std::move(*lost));
      answered = part.shortfall != Shortfall::TimedOut;
    }

    std::optional<std::size_t> first_unread;
    for (std::size_t k = i; k < j; ++k) {
      const auto& part = split ? parts[part_of[k - i]] : parts.front();
      const std::size_t offset = tags[k].address - part.start;
      const std::size_t width = register_width(tags[k].type);
      const bool past_the_end = tags[k].address + width > address_space;
      if (!past_the_end && offset + width <= part.received) {
        const double value =
            registers_to_f64(std::span(words).subspan(part.first + offset, width), tags[k].type, client.endianness());
        out.values.push_back(TagValue::float64(value * tags[k].scale));
        any_read = true;
        continue;
      }
      out.values.push_back(TagValue::float64(std::numeric_limits<double>::quiet_NaN()));
      out.unread.push_back(UnreadTag{k, unread_cause(part, past_the_end, client)});
      if (!first_unread) first_unread = k;
    }
    if (!any_read && !nothing_read && first_unread) {
      const auto k = *first_unread;
      nothing_read = block_error(split ? parts[part_of[k - i]] : parts.front(),
                                 tags[k].address + register_width(tags[k].type) > address_space, area, client);
    }
    i = j;
  }
  if (!any_read && nothing_read) co_return unexpected(std::move(*nothing_read));
  co_return out;
}

net::awaitable<Expected<Unit, ModbusError>> modbus_client_write_tag(const ModbusClient& client, const ModbusTag& tag,
                                                                    const TagValue& value) {
  // Discrete inputs and input registers are the device's to change, not the master's: a write there would land
  // in the holding registers or coils of the same numbers, so it is refused before anything is sent.
  const auto area = area_of(tag.register_area);
  if (const auto read_only = read_only_area(area)) {
    co_return unexpected(
        ModbusError::write_failed(std::string(*read_only) + " " + std::to_string(tag.address) + " is read-only"));
  }
  auto guard = co_await lock(client.ctx_->mutex);
  auto& ctx = client.ctx_->ctx;
  const double v = value.as_f64();
  const auto timeout = client.request_timeout();

  if (area == Area::Coils) {
    const bool on = v != 0.0;  // NaN counts as on, -0 as off
    log_traffic(client, "TX", code(protocol::FunctionCode::WriteSingleCoil), tag.address, on ? "coil=ON" : "coil=OFF", 1);
    auto first = co_await ctx.write_single_coil(tag.address, on, timeout);
    if (first.index() == 0) co_return Unit{};
    // On a lost connection the retry could only fail the same way.
    if (first.index() == 2 && loses_connection(std::get<2>(first))) co_return write_result(first, tag);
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
