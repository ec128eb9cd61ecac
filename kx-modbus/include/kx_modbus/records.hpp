#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kx::modbus {

/// One decoded value of one of five number kinds. A plain value; not shared between threads.
class TagValue {
 public:
  enum class Kind { Uint16, Int16, Int32, Float32, Float64 };
  /// Alternatives stand in the order of `Kind`, so `value().index()` is the kind's number.
  using Value = std::variant<std::uint16_t, std::int16_t, std::int32_t, float, double>;

  static TagValue uint16(std::uint16_t v) { return TagValue{Value{std::in_place_index<0>, v}}; }
  static TagValue int16(std::int16_t v) { return TagValue{Value{std::in_place_index<1>, v}}; }
  static TagValue int32(std::int32_t v) { return TagValue{Value{std::in_place_index<2>, v}}; }
  static TagValue float32(float v) { return TagValue{Value{std::in_place_index<3>, v}}; }
  static TagValue float64(double v) { return TagValue{Value{std::in_place_index<4>, v}}; }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Value& value() const noexcept { return value_; }
  /// The carried number as a double; exact for every kind.
  double as_f64() const noexcept {
    return std::visit([](auto v) noexcept { return static_cast<double>(v); }, value_);
  }

  /// Same kind and same number (a NaN equals nothing, as for the number itself).
  friend bool operator==(const TagValue&, const TagValue&) = default;

 private:
  explicit TagValue(Value v) : value_(v) {}
  Value value_;
};

/// A tag that a read could not read, and why.
struct UnreadTag {
  std::size_t index = 0;  ///< its position in the list of tags read
  std::string cause;      ///< one line of plain text of at most 200 characters, for the user to read beside the tag
  friend bool operator==(const UnreadTag&, const UnreadTag&) = default;
};

/// What a read of tags brought back: one value per tag, in the tags' order (NaN where a tag could not be read), and
/// the tags it could not read, in the same order. A plain value.
struct TagReadings {
  std::vector<TagValue> values;
  std::vector<UnreadTag> unread;
};

/// One request the master sent ("TX") or one response it received ("RX"): the "traffic-log" payload.
struct TrafficEntry {
  std::uint64_t timestamp;
  std::string direction;
  std::uint8_t function_code;
  std::uint16_t address;
  std::string data;
  std::uint16_t length;

  friend bool operator==(const TrafficEntry&, const TrafficEntry&) = default;
};

/// One request the slave served, or one server event: the "slave-log" payload.
struct SlaveLogEntry {
  std::uint64_t timestamp;
  std::uint8_t function_code;
  std::uint16_t address;
  std::uint16_t quantity;
  std::string message;

  friend bool operator==(const SlaveLogEntry&, const SlaveLogEntry&) = default;
};

}  // namespace kx::modbus
