#pragma once

#include "protocol/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

namespace kx::modbus::protocol {

/// Reader answer: one whole frame was passed over, as it answers no request now awaited: it began arriving before
/// the request went out, it carries the transaction id of an earlier request (a late reply to one that timed out),
/// or no request was awaited at all.
struct StaleFrame {
  std::size_t size = 0;  ///< bytes of the frame
  friend bool operator==(const StaleFrame&, const StaleFrame&) = default;
};

/// What the bytes received so far amount to: they end inside a frame (need more), a stale frame was passed over
/// (ask again), the awaited reply (the device's response or exception), or the reason they cannot be its reply.
using ReplyStep = std::variant<NeedMore, StaleFrame, ResponseAdu, std::error_code>;

/// The client's side of one connection's byte stream without I/O: it is fed the bytes as they arrive and matches
/// them, frame by frame, to the one request awaited. A frame that began arriving before that request went out is
/// never its reply, whatever transaction id it carries (a device may send frames of its own accord); a reply to
/// an earlier request is passed over; the reply is the first later frame with the request's transaction id, and
/// it must carry the request's unit id and answer its function. Each `expect` ends in exactly one reply or one
/// error; stale frames may come before it, and frames after it are stale until the next `expect`.
/// Buffer: at most one partial frame stays behind once `next` answers need-more, so `space` then always offers
/// room for more than a whole frame. A plain value; one user at a time.
class ReplyReader {
 public:
  ReplyReader();

  /// Where the next received bytes go; then `commit` how many arrived. At least one whole frame of room once
  /// `next` has answered need-more.
  std::span<std::uint8_t> space();
  /// The first `n` bytes of `space()` arrived.
  void commit(std::size_t n);

  /// Awaits the reply to `request`, sent with `transaction_id` to `unit_id`. Every frame that began before the
  /// stream position reached now (the bytes committed, plus `unread` bytes that have arrived but are not yet
  /// committed) is stale. `request` is copied.
  void expect(std::uint16_t transaction_id, std::uint8_t unit_id, const Request& request,
              std::size_t unread = 0);
  /// The next step for the bytes committed so far; see `ReplyStep`. A header that cannot be decoded means the
  /// stream is out of step: nothing buffered can be trusted, the buffer is emptied and the error answered.
  ReplyStep next();
  /// Whether a reply is awaited: `expect` was called and neither a reply nor an error answered since.
  bool awaiting() const noexcept { return awaiting_; }
  /// Forgets every buffered byte and the request awaited (the connection is gone).
  void reset() noexcept;

 private:
  std::error_code fail(std::error_code ec) noexcept;
  // Stream position of the first buffered byte.
  std::uint64_t position_of_begin() const noexcept { return received_ - (end_ - begin_); }

  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // buffered and not yet read: [begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t received_ = 0;  // bytes ever committed: the stream position just past end_
  std::uint64_t fence_ = 0;     // frames that begin before this position are stale
  // The request awaited, while `awaiting_`.
  bool awaiting_ = false;
  std::uint16_t transaction_id_ = 0;
  std::uint8_t unit_id_ = 0;
  Request request_;
};

}  // namespace kx::modbus::protocol
