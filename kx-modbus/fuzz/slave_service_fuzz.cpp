// Arbitrary bytes through the request decoder into the slave service, frame after frame as a connection would
// serve them: no crash, no sanitizer report, and every answer keeps the service's promises (the request's own
// function or an exception; a request of 3, 6 or 16 is served only when it lies wholly inside the bank, a read only
// when it fits one response; exactly one log entry per request of 3, 6 and 16).
#include "protocol/frame.hpp"
#include "slave_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

using namespace kx::modbus;
using namespace kx::modbus::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static net::io_context io;
  // The first two bytes choose the bank's size, so empty, tiny and full banks are all reached.
  const std::size_t bank_size = static_cast<std::size_t>(data[0]) << 8 | data[1];
  auto channel = quorvane::async::make_unbounded_channel<SlaveLogEntry>(io.get_executor());
  std::optional<SlaveService> holder(SlaveService{RegisterBank(bank_size), std::move(channel.sender)});
  const SlaveService& service = *holder;

  std::span<const std::uint8_t> bytes(data + 2, size - 2);
  std::size_t logged = 0;
  for (;;) {
    auto decoded = decode_request(bytes);
    auto* frame = std::get_if<Decoded<RequestAdu>>(&decoded);
    if (frame == nullptr) break;
    if (frame->consumed == 0 || frame->consumed > bytes.size()) __builtin_trap();
    bytes = bytes.subspan(frame->consumed);

    const auto& request = frame->frame.request;
    const auto fc = function_code(request);
    const auto result = slave_service_call(service, request);
    const bool served = fc == 3 || fc == 6 || fc == 16;
    if (served) ++logged;
    // Where the request reaches: [address, end) must lie inside the bank.
    std::size_t end = 0;
    std::size_t quantity = 0;
    if (const auto* r = std::get_if<ReadHoldingRegistersRequest>(&request)) {
      quantity = r->quantity;
      end = std::size_t{r->address} + quantity;
    } else if (const auto* w = std::get_if<WriteSingleRegisterRequest>(&request)) {
      end = std::size_t{w->address} + 1;
    } else if (const auto* m = std::get_if<WriteMultipleRegistersRequest>(&request)) {
      end = std::size_t{m->address} + m->values.size();
    }
    const bool too_long = fc == 3 && quantity > max_read_registers;
    const bool outside = end > bank_size;
    if (const auto* code = std::get_if<ExceptionCode>(&result)) {
      if (!served && *code != ExceptionCode::IllegalFunction) __builtin_trap();
      if (served && too_long && *code != ExceptionCode::IllegalDataValue) __builtin_trap();
      if (served && !too_long && (!outside || *code != ExceptionCode::IllegalDataAddress)) __builtin_trap();
      continue;
    }
    const auto& response = std::get<Response>(result);
    if (!served || function_code(response) != fc || too_long || outside) __builtin_trap();
    if (const auto* read = std::get_if<ReadHoldingRegistersResponse>(&response)) {
      if (read->values.size() != quantity) __builtin_trap();
    }
    // Every answer goes out as one frame.
    std::vector<std::uint8_t> out;
    if (append_response(out, frame->frame.transaction_id, frame->frame.unit_id, response) || out.size() > max_adu_size) {
      __builtin_trap();
    }
  }
  // Exactly one entry per served request, once every sender is gone.
  holder.reset();
  std::size_t received = 0;
  net::co_spawn(
      io,
      [](quorvane::async::Receiver<SlaveLogEntry> rx, std::size_t& n) -> net::awaitable<void> {
        for (;;) {
          auto entry = co_await rx.recv();
          if (!entry) co_return;
          ++n;
        }
      }(std::move(channel.receiver), received),
      net::detached);
  io.restart();
  io.run();
  if (received != logged) __builtin_trap();
  return 0;
}
