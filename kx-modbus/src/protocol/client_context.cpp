#include "protocol/client_context.hpp"

#include "protocol/error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <exception>
#include <new>

namespace kx::modbus::protocol {

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t rx_capacity = 4 * max_adu_size;

RequestFailure failure(std::error_code ec) {
  return RequestFailure{ec, ec.message()};
}

template <class T>
RequestOutcome<T> fail(std::error_code ec) {
  return failure(ec);
}

// Narrows an outcome of `call` to the data of the expected reply alternative.
template <class Alt, class T, class Project>
RequestOutcome<T> narrow(RequestOutcome<Response>&& outcome, Project project) {
  switch (outcome.index()) {
    case 0:
      return project(std::get<Alt>(std::move(std::get<0>(outcome))));
    case 1:
      return std::get<1>(outcome);
    case 2:
      return std::get<2>(std::move(outcome));
    default:
      return RequestTimeout{};
  }
}

}  // namespace

ClientContext::ClientContext(net::ip::tcp::socket socket, std::uint8_t unit_id)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), unit_id_(unit_id), rx_(rx_capacity) {
  tx_.reserve(max_adu_size);
  boost::system::error_code ignored;
  socket_.set_option(net::ip::tcp::no_delay(true), ignored);
}

ClientContext::~ClientContext() = default;

net::awaitable<RequestOutcome<Response>> ClientContext::call(const Request& request, Duration timeout) {
  using namespace net::experimental::awaitable_operators;
  if (!socket_.is_open()) co_return failure(make_error_code(std::errc::not_connected));
  const auto tid = ++last_transaction_id_;
  tx_.clear();
  if (auto ec = append_request(tx_, tid, unit_id_, request)) co_return failure(ec);
  auto raced = co_await (exchange(tid, request) || expire(timeout));
  if (raced.index() == 1) co_return RequestTimeout{};
  co_return std::move(std::get<0>(raced).outcome);
}

net::awaitable<void> ClientContext::expire(Duration timeout) {
  timer_.expires_after(timeout);
  co_await timer_.async_wait(net::use_awaitable);
}

net::awaitable<ClientContext::Exchanged> ClientContext::exchange(std::uint16_t transaction_id, const Request& request) {
  // Never throws: `||` waits for the first branch that succeeds, so a throwing exchange would be reported as a
  // timeout only when the deadline passes.
  try {
    auto [wec, written] = co_await net::async_write(socket_, net::buffer(tx_), use_tuple);
    (void)written;
    if (wec) co_return Exchanged{failure(wec)};
    for (;;) {
      const std::span<const std::uint8_t> pending(rx_.data() + rx_begin_, rx_end_ - rx_begin_);
      auto header = decode_mbap_header(pending);
      if (auto* ec = std::get_if<std::error_code>(&header)) {
        // The stream is out of step: nothing buffered can be trusted.
        rx_begin_ = rx_end_ = 0;
        co_return Exchanged{failure(*ec)};
      }
      if (auto* h = std::get_if<Decoded<MbapHeader>>(&header); h && pending.size() >= h->frame.frame_size()) {
        const auto& mbap = h->frame;
        const auto frame = pending.first(mbap.frame_size());
        rx_begin_ += frame.size();
        if (mbap.transaction_id != transaction_id) {
          // Behind ours (modulo 2^16): a late reply to a request that timed out. Drop it and read on.
          const auto behind = static_cast<std::uint16_t>(transaction_id - mbap.transaction_id);
          if (behind < 0x8000) continue;
          co_return Exchanged{fail<Response>(ProtocolErrc::UnexpectedTransactionId)};
        }
        if (mbap.unit_id != unit_id_) co_return Exchanged{fail<Response>(ProtocolErrc::UnitIdMismatch)};
        auto decoded = decode_response(frame, request);
        if (auto* ec = std::get_if<std::error_code>(&decoded)) co_return Exchanged{failure(*ec)};
        auto& body = std::get<Decoded<ResponseAdu>>(decoded).frame.body;
        if (auto* ex = std::get_if<ExceptionResponse>(&body)) co_return Exchanged{ex->code};
        co_return Exchanged{std::get<Response>(std::move(body))};
      }
      // Need more: make room at the end, then read what has arrived.
      if (rx_begin_ == rx_end_) {
        rx_begin_ = rx_end_ = 0;
      } else if (rx_begin_ > 0 && rx_.size() - rx_end_ < max_adu_size) {
        std::memmove(rx_.data(), rx_.data() + rx_begin_, rx_end_ - rx_begin_);
        rx_end_ -= rx_begin_;
        rx_begin_ = 0;
      }
      auto [rec, n] =
          co_await socket_.async_read_some(net::buffer(rx_.data() + rx_end_, rx_.size() - rx_end_), use_tuple);
      if (rec == net::error::eof) co_return Exchanged{fail<Response>(ProtocolErrc::ConnectionClosed)};
      if (rec) co_return Exchanged{failure(rec)};
      rx_end_ += n;
    }
  } catch (const std::exception& e) {
    co_return Exchanged{RequestFailure{make_error_code(std::errc::not_enough_memory), e.what()}};
  }
}

// Each request is built in a named local before it is awaited: g++ 12 destroys a temporary with a destructor
// twice when it sits in the same full-expression as a co_await.

net::awaitable<RequestOutcome<Bits>> ClientContext::read_coils(std::uint16_t address, std::uint16_t quantity,
                                                               Duration timeout) {
  const Request request = ReadCoilsRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadCoilsResponse, Bits>(std::move(outcome),
                                            [](ReadCoilsResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<Bits>> ClientContext::read_discrete_inputs(std::uint16_t address, std::uint16_t quantity,
                                                                         Duration timeout) {
  const Request request = ReadDiscreteInputsRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadDiscreteInputsResponse, Bits>(
      std::move(outcome), [](ReadDiscreteInputsResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<RegisterWords>> ClientContext::read_holding_registers(std::uint16_t address,
                                                                                    std::uint16_t quantity,
                                                                                    Duration timeout) {
  const Request request = ReadHoldingRegistersRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadHoldingRegistersResponse, RegisterWords>(
      std::move(outcome), [](ReadHoldingRegistersResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<RegisterWords>> ClientContext::read_input_registers(std::uint16_t address,
                                                                                  std::uint16_t quantity,
                                                                                  Duration timeout) {
  const Request request = ReadInputRegistersRequest{address, quantity};
  auto outcome = co_await call(request, timeout);
  co_return narrow<ReadInputRegistersResponse, RegisterWords>(
      std::move(outcome), [](ReadInputRegistersResponse&& r) { return std::move(r.values); });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_single_coil(std::uint16_t address, bool value,
                                                                      Duration timeout) {
  const Request request = WriteSingleCoilRequest{address, value};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteSingleCoilResponse, Unit>(std::move(outcome), [](WriteSingleCoilResponse&&) { return Unit{}; });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_single_register(std::uint16_t address, std::uint16_t value,
                                                                          Duration timeout) {
  const Request request = WriteSingleRegisterRequest{address, value};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteSingleRegisterResponse, Unit>(std::move(outcome),
                                                      [](WriteSingleRegisterResponse&&) { return Unit{}; });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_multiple_coils(std::uint16_t address, const Bits& values,
                                                                         Duration timeout) {
  Request request = WriteMultipleCoilsRequest{address, values};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteMultipleCoilsResponse, Unit>(std::move(outcome),
                                                     [](WriteMultipleCoilsResponse&&) { return Unit{}; });
}

net::awaitable<RequestOutcome<Unit>> ClientContext::write_multiple_registers(std::uint16_t address,
                                                                             std::span<const std::uint16_t> values,
                                                                             Duration timeout) {
  Request request = WriteMultipleRegistersRequest{address, {values.begin(), values.end()}};
  auto outcome = co_await call(request, timeout);
  co_return narrow<WriteMultipleRegistersResponse, Unit>(std::move(outcome),
                                                         [](WriteMultipleRegistersResponse&&) { return Unit{}; });
}

Expected<Unit, std::string> ClientContext::shutdown() {
  boost::system::error_code shutdown_ec;
  boost::system::error_code close_ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_both, shutdown_ec);
  socket_.close(close_ec);
  rx_begin_ = rx_end_ = 0;
  if (shutdown_ec) return unexpected(shutdown_ec.message());
  if (close_ec) return unexpected(close_ec.message());
  return Unit{};
}

}  // namespace kx::modbus::protocol
