// Arbitrary bytes through the request decoder into the slave service, frame after frame as a connection would
// serve them: no crash, no sanitizer report, and every answer keeps the service's promises (the request's own
// function or an exception; reads cut at the bank's end; exactly one log entry per request of 3, 6 and 16).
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
    if (const auto* code = std::get_if<ExceptionCode>(&result)) {
      if (!served && *code != ExceptionCode::IllegalFunction) __builtin_trap();
      if (served && (fc == 3 || *code != ExceptionCode::IllegalDataAddress)) __builtin_trap();
      continue;
    }
    const auto& response = std::get<Response>(result);
    if (!served || function_code(response) != fc) __builtin_trap();
    if (const auto* read = std::get_if<ReadHoldingRegistersResponse>(&response)) {
      const auto& r = std::get<ReadHoldingRegistersRequest>(request);
      const std::size_t a = r.address;
      const std::size_t expected = a >= bank_size ? 0 : std::min<std::size_t>(a + r.quantity, bank_size) - a;
      if (read->values.size() != expected) __builtin_trap();
    }
    // The answer must go out as one frame, or be refused by the encoder (reads beyond 125 words).
    std::vector<std::uint8_t> out;
    if (!append_response(out, frame->frame.transaction_id, frame->frame.unit_id, response) &&
        out.size() > max_adu_size) {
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
