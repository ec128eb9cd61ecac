// Result records, their JSON text, and the library error's display text.
#include <gtest/gtest.h>

#include <cmath>
#include <kx_modbus/error.hpp>
#include <kx_modbus/json_write.hpp>
#include <kx_modbus/records.hpp>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace kx::modbus;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each factory keeps its kind tag. as_f64 widens the stored value to double without rounding, so
// float32(0.1f) yields the double nearest 0.1f rather than 0.1. Equality compares the kind as well
// as the number.
TEST(TagValue, KindAndExactValue) {
  struct Case {
    const char* what;
    TagValue value;
    TagValue::Kind kind;
    double as_f64;
  };
  // The int32 minimum is written as -2147483647 - 1 because 2147483648 does not fit in int, and
  // negating that literal would give a wider type, not an int.
  const Case cases[] = {
      {"uint16", TagValue::uint16(65535), TagValue::Kind::Uint16, 65535.0},
      {"int16", TagValue::int16(-32768), TagValue::Kind::Int16, -32768.0},
      {"int32", TagValue::int32(-2147483647 - 1), TagValue::Kind::Int32, -2147483648.0},
      {"float32 widened exactly", TagValue::float32(0.1f), TagValue::Kind::Float32, static_cast<double>(0.1f)},
      {"float64", TagValue::float64(0.1), TagValue::Kind::Float64, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.kind(), c.kind);
    // Exact double equality is intended here: any rounding during the widening would fail it.
    EXPECT_EQ(c.value.as_f64(), c.as_f64);
  }
  EXPECT_EQ(TagValue::int16(5), TagValue::int16(5));
  EXPECT_NE(TagValue::int16(5), TagValue::uint16(5));  // same number, different kind
}

// tag_values_to_json turns each value into an object with one member, named after the value's
// kind, in list order.
TEST(TagValuesToJson, OneMemberObjectsInListOrder) {
  struct Case {
    const char* what;
    std::vector<TagValue> values;
    const char* expected;
  };
  // The rules these cases fix: NaN and both infinities become null, since JSON has no literal for
  // them. A float32 prints as the shortest text that reads back to the same single-precision
  // value, so 0.1f gives 0.1. The same float widened to float64 needs 0.10000000149011612.
  // Integral floats keep ".0". Exponents carry no plus sign and no leading zero. -0.0 keeps its
  // sign.
  const Case cases[] = {
      {"empty list", {}, "[]"},
      {"1.0, NaN, 2.5",
       {TagValue::float64(1.0), TagValue::float64(kNan), TagValue::float64(2.5)},
       R"([{"Float64":1.0},{"Float64":null},{"Float64":2.5}])"},
      {"infinities are null",
       {TagValue::float64(kInf), TagValue::float64(-kInf)},
       R"([{"Float64":null},{"Float64":null}])"},
      {"integers",
       {TagValue::int16(-5), TagValue::uint16(65535), TagValue::int32(-2147483647 - 1)},
       R"([{"Int16":-5},{"Uint16":65535},{"Int32":-2147483648}])"},
      {"float32 shortest as single precision",
       {TagValue::float32(0.1f), TagValue::float32(3.14159f)},
       R"([{"Float32":0.1},{"Float32":3.14159}])"},
      {"float32 integral and NaN",
       {TagValue::float32(16777216.0f), TagValue::float32(std::nanf(""))},
       R"([{"Float32":16777216.0},{"Float32":null}])"},
      {"exponents without plus sign or leading zero",
       {TagValue::float32(1e-7f), TagValue::float32(1e20f), TagValue::float64(1e-7), TagValue::float64(-1e20)},
       R"([{"Float32":1e-7},{"Float32":1e20},{"Float64":1e-7},{"Float64":-1e20}])"},
      {"float64 shortest round trip",
       {TagValue::float64(0.1), TagValue::float64(static_cast<double>(0.1f))},
       R"([{"Float64":0.1},{"Float64":0.10000000149011612}])"},
      {"float64 extremes",
       {TagValue::float64(-0.0), TagValue::float64(5e-324), TagValue::float64(1e300)},
       R"([{"Float64":-0.0},{"Float64":5e-324},{"Float64":1e300}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = tag_values_to_json(c.values);
    EXPECT_EQ(text, c.expected);
    // Besides the exact text, nlohmann must accept the result as JSON, so escaping or number
    // mistakes that the expected string might share are still caught.
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  }
}

// The "read_tags" reply: each unread tag's object also carries its cause, as a JSON string.
TEST(TagReadingsToJson, UnreadTagsCarryTheirCause) {
  struct Case {
    const char* what;
    TagReadings readings;
    const char* expected;
  };
  // The value of an unread tag is NaN here, so it still prints as null; only the added "error"
  // member tells it apart from a NaN the device really holds.
  const auto nan = TagValue::float64(kNan);
  // A reading pairs the value list with (index, cause) pairs. With causes at indices 0 and 2,
  // those two objects gain an "error" member after the value member, and index 1 stays plain. The
  // cause text goes through the JSON string escaping, as the quotes-and-backslashes case shows.
  const Case cases[] = {
      {"nothing", {}, "[]"},
      {"all read, a NaN the device holds among them", {{TagValue::float64(1.0), nan}, {}},
       R"([{"Float64":1.0},{"Float64":null}])"},
      {"the first and the last unread",
       {{nan, TagValue::float64(2.5), nan}, {{0, "IllegalDataAddress"}, {2, "Timeout: no reply within 5 s"}}},
       R"([{"Float64":null,"error":"IllegalDataAddress"},{"Float64":2.5},)"
       R"({"Float64":null,"error":"Timeout: no reply within 5 s"}])"},
      {"a cause with quotes and backslashes", {{nan}, {{0, R"(Read failed: "a\b")"}}},
       R"([{"Float64":null,"error":"Read failed: \"a\\b\""}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = tag_readings_to_json(c.readings);
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  }
}

// append_json_number appends to the string it is given and never clears it.
TEST(JsonNumber, ShortestTextReadsBackAsTheSameDouble) {
  struct Case {
    double value;
    const char* expected;
  };
  // 1e20 and 1e21 both come out in exponent form, while 123456.789 stays plain. Whole numbers keep
  // ".0" so a JSON reader sees a float, not an integer.
  const Case cases[] = {{1.0, "1.0"},
                        {0.0, "0.0"},
                        {-3.0, "-3.0"},
                        {12.5, "12.5"},
                        {1e21, "1e21"},
                        {1e20, "1e20"},
                        {1e-7, "1e-7"},
                        {-2.5e-10, "-2.5e-10"},
                        {1e100, "1e100"},
                        {5e-324, "5e-324"},
                        {123456.789, "123456.789"},
                        {kNan, "null"},
                        {-kInf, "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The "x" prefix checks that the number is appended after what is already in the string, not
    // written over it.
    std::string out = "x";
    append_json_number(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.expected);
  }
  // Any finite double: the text parses as a JSON float with the same bits.
  for (const double v : {0.1, 2.0 / 3.0, 1.7976931348623157e308, 2.2250738585072014e-308, -123456789012345.0, 1e-7,
                         1e20, 1e5, 3e-5}) {
    // The largest double, the smallest normal double, and values with repeating binary fractions
    // must each parse as a JSON float that compares equal to the input.
    std::string out;
    append_json_number(out, v);
    const auto j = nlohmann::json::parse(out);
    EXPECT_TRUE(j.is_number_float()) << out;
    EXPECT_EQ(j.get<double>(), v) << out;
  }
}

TEST(JsonString, StandardEscapesAndAlwaysValidUtf8) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "FC3 read 10 @ 0", R"("FC3 read 10 @ 0")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"slash untouched", "a/b", R"("a/b")"},
      {"UTF-8 kept", "\xe2\x80\x94 \xc3\xa9 \xf0\x9f\x98\x80", "\"\xe2\x80\x94 \xc3\xa9 \xf0\x9f\x98\x80\""},
      {"stray continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"truncated sequence", "a\xe2\x80", R"("a\ufffd\ufffd")"},
      {"overlong encoding", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.expected);
    const auto j = nlohmann::json::parse(out);  // throws on invalid JSON or UTF-8
    // The validator keeps the same rule: a text is valid exactly when nothing of it was replaced.
    EXPECT_EQ(is_valid_utf8(c.text), out.find("ufffd") == std::string::npos);
    // Only unreplaced text decodes back to exactly the input; replaced bytes are lost by design.
    if (out.find("ufffd") == std::string::npos) {
      EXPECT_EQ(j.get<std::string>(), c.text);
    }
  }
}

// to_json writes the record's members in field order, with integers in plain decimal.
TEST(RecordsToJson, MembersInDeclaredOrder) {
  const TrafficEntry tx{1717000000123, "TX", 3, 0, "Read Holding Registers @0 x10", 10};
  EXPECT_EQ(to_json(tx), R"({"timestamp":1717000000123,"direction":"TX","function_code":3,"address":0,)"
                         R"("data":"Read Holding Registers @0 x10","length":10})");
  // 18446744073709551615 is the largest 64-bit unsigned value, so the timestamp must print without
  // going through a double. The data string is escaped like any other JSON string.
  const TrafficEntry extremes{18446744073709551615u, "RX", 255, 65535, "\"q\"\n", 65535};
  EXPECT_EQ(to_json(extremes),
            R"({"timestamp":18446744073709551615,"direction":"RX","function_code":255,"address":65535,)"
            R"("data":"\"q\"\n","length":65535})");

  const SlaveLogEntry served{42, 16, 100, 2, "Write 2 registers"};
  EXPECT_EQ(to_json(served),
            R"({"timestamp":42,"function_code":16,"address":100,"quantity":2,"message":"Write 2 registers"})");
  // A log entry with all numbers zero still writes every member rather than leaving any out.
  const SlaveLogEntry stopped{0, 0, 0, 0, "Server stopped"};
  EXPECT_EQ(to_json(stopped),
            R"({"timestamp":0,"function_code":0,"address":0,"quantity":0,"message":"Server stopped"})");
}

// display() is the kind's fixed prefix, then ": ", then the message. An empty message keeps the ":
// " (timeout("") gives "Timeout: "). not_connected has neither a colon nor a message.
// connection_lost takes a std::error_code and shows that code's message text.
TEST(ModbusError, DisplayText) {
  struct Case {
    ModbusError error;
    ModbusError::Kind kind;
    const char* display;
  };
  const Case cases[] = {
      {ModbusError::connection_failed("refused"), ModbusError::Kind::ConnectionFailed, "Connection failed: refused"},
      {ModbusError::timeout(""), ModbusError::Kind::Timeout, "Timeout: "},
      {ModbusError::read_failed("IllegalDataAddress"), ModbusError::Kind::ReadFailed,
       "Read failed: IllegalDataAddress"},
      {ModbusError::write_failed("x: y"), ModbusError::Kind::WriteFailed, "Write failed: x: y"},
      {ModbusError::not_connected(), ModbusError::Kind::NotConnected, "Not connected"},
      {ModbusError::invalid_config("bad ip"), ModbusError::Kind::InvalidConfig, "Invalid config: bad ip"},
      {ModbusError::protocol_error("eof"), ModbusError::Kind::ProtocolError, "Protocol error: eof"},
      {ModbusError::connection_lost(std::make_error_code(std::errc::connection_reset)),
       ModbusError::Kind::ConnectionLost, "Connection lost: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.display);
  }
  // message() returns only the text passed in, without the kind's prefix.
  EXPECT_EQ(ModbusError::timeout("5 s").message(), "5 s");
  EXPECT_EQ(ModbusError::not_connected().message(), "");
}

}  // namespace
