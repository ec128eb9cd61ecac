// Readers of command arguments: every record, enumeration and plain value, in object and array form.
#include <gtest/gtest.h>

#include <kx_modbus/json_read.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <variant>

namespace {

using namespace kx::modbus;
using nlohmann::json;

// One input text and either the value it must read as or the exact message it must fail with.
struct Fails {
  // Holds the exact error text a case must produce; check_cases compares it whole, with no partial
  // match.
  std::string message;
};

// Each case holds a label for the failure trace, the raw JSON text, and either the value it must
// read as or the Fails it must produce.
template <class T>
struct Case {
  const char* what;
  const char* input;
  std::variant<T, Fails> expected;
};

// Each text goes through parse_json_text and is then given to the reader under test. A parse
// failure or an unexpected outcome hits an ASSERT, which returns from this function. The remaining
// cases in that array are then skipped.
template <class T, class Reader>
void check_cases(std::span<const Case<T>> cases, Reader reader) {
  for (const auto& c : cases) {
    // Puts the label and the input text on every failure message in this iteration, so a failing
    // row can be found among dozens.
    SCOPED_TRACE(std::string(c.what) + ": " + c.input);
    // Parsed as the program parses the page's calls.
    const auto parsed = parse_json_text(c.input);
    ASSERT_TRUE(parsed.has_value());
    // The reader returns an expected-like result: has_value() on success, error() holding the
    // message text on failure.
    const auto got = reader(*parsed);
    if (const auto* want = std::get_if<T>(&c.expected)) {
      // Streams error() on failure, so an unexpected rejection shows the message it gave.
      ASSERT_TRUE(got.has_value()) << got.error();
      // Needs only operator== on T. A mismatch therefore reports true/false rather than printing
      // both values.
      EXPECT_TRUE(*got == *want);
    } else {
      ASSERT_FALSE(got.has_value());
      // The whole message must match character for character, including backticks, quoted text and
      // the list of allowed names.
      EXPECT_EQ(got.error(), std::get<Fails>(c.expected).message);
    }
  }
}

// Gives a ModbusConfig with every field at its default except ip. Cases that expect defaults
// compare against whatever ModbusConfig's own initializers set.
ModbusConfig config(std::string ip) {
  ModbusConfig c;
  c.ip = std::move(ip);
  return c;
}

// Covers the object form (named keys, host as an alias of ip, unknown keys skipped) and the array
// form (seven elements in field order). It also checks the exact wording for out-of-range
// integers, floats, wrong kinds and wrong lengths.
TEST(ReadModbusConfig, ObjectAndArrayForms) {
  ModbusConfig full;
  full.id = "plc-1";
  full.ip = "10.0.0.7";
  full.port = 1502;
  full.unit_id = 17;
  // 18446744073709551615 is 2^64 − 1, the largest u64, so interval_ms is checked at its upper
  // edge.
  full.interval_ms = 18446744073709551615u;
  full.endianness = Endianness::Swapped;
  full.bind_addr = "127.0.0.1";
  // Expected result for the one-member-object form of endianness, {"swapped": null}.
  ModbusConfig swapped = config("10.0.0.1");
  swapped.endianness = Endianness::Swapped;
  ModbusConfig empty_id = config("10.0.0.1");
  empty_id.id = "";
  // 65535 is the top of u16; the case with 65536 must fail instead.
  ModbusConfig max_port = config("10.0.0.1");
  max_port.port = 65535;

  // In the array cases, a too-short array reports the position of the first required element that
  // is missing, not the array's length. [] and [null] both report 1, because ip sits at index 1. A
  // too-long array reports its real length, such as 8. Floats written with an exponent are
  // reported in decimal form: 5e2 appears as `500.0`.
  const Case<ModbusConfig> cases[] = {
      {"host is the alias of ip; every other field defaults", R"({"host": "127.0.0.1"})", config("127.0.0.1")},
      {"every field", R"({"id": "plc-1", "ip": "10.0.0.7", "port": 1502, "unit_id": 17,
         "interval_ms": 18446744073709551615, "endianness": "swapped", "bind_addr": "127.0.0.1"})",
       full},
      {"keys the interface sends beside the fields are skipped whatever their kind",
       R"({"ip": "10.0.0.1", "timeout_ms": [1, {}], "poll_interval_ms": null, "Port": "x"})", config("10.0.0.1")},
      {"id and bind_addr null are absent", R"({"ip": "10.0.0.1", "id": null, "bind_addr": null})", config("10.0.0.1")},
      {"empty object", "{}", Fails{"missing field `ip`"}},
      {"keys are case-sensitive", R"({"HOST": "127.0.0.1"})", Fails{"missing field `ip`"}},
      {"host and ip together", R"({"host": "127.0.0.1", "ip": "127.0.0.1"})", Fails{"duplicate field `ip`"}},
      {"host is converted before ip is seen", R"({"host": 5, "ip": "127.0.0.1"})",
       Fails{"invalid type: integer `5`, expected a string"}},
      {"port 65535", R"({"ip": "10.0.0.1", "port": 65535})", max_port},
      {"port 65536", R"({"ip": "10.0.0.1", "port": 65536})", Fails{"invalid value: integer `65536`, expected u16"}},
      {"port -1", R"({"ip": "10.0.0.1", "port": -1})", Fails{"invalid value: integer `-1`, expected u16"}},
      {"port 502.0", R"({"ip": "10.0.0.1", "port": 502.0})",
       Fails{"invalid type: floating point `502.0`, expected u16"}},
      {"port 5e2", R"({"ip": "10.0.0.1", "port": 5e2})", Fails{"invalid type: floating point `500.0`, expected u16"}},
      {"port null", R"({"ip": "10.0.0.1", "port": null})", Fails{"invalid type: null, expected u16"}},
      {"port true", R"({"ip": "10.0.0.1", "port": true})", Fails{"invalid type: boolean `true`, expected u16"}},
      {"port as text", R"({"ip": "10.0.0.1", "port": "502"})", Fails{"invalid type: string \"502\", expected u16"}},
      {"unit_id 256", R"({"ip": "10.0.0.1", "unit_id": 256})", Fails{"invalid value: integer `256`, expected u8"}},
      {"interval_ms beyond 64 bits",
       R"({"ip": "10.0.0.1", "interval_ms": 18446744073709551616})",
       Fails{"invalid value: integer `18446744073709551616`, expected u64"}},
      {"port below the signed range",
       R"({"ip": "10.0.0.1", "port": -9223372036854775809})",
       Fails{"invalid value: integer `-9223372036854775809`, expected u16"}},
      {"interval_ms beyond 64 bits with a fraction",
       R"({"ip": "10.0.0.1", "interval_ms": 18446744073709551616.0})",
       Fails{"invalid type: floating point `18446744073709551616.0`, expected u64"}},
      {"id 5", R"({"ip": "10.0.0.1", "id": 5})", Fails{"invalid type: integer `5`, expected a string"}},
      {"ip null", R"({"ip": null})", Fails{"invalid type: null, expected a string"}},
      {"ip as an array", R"({"ip": ["10.0.0.1"]})", Fails{"invalid type: sequence, expected a string"}},
      {"endianness in capitals", R"({"ip": "10.0.0.1", "endianness": "BIG"})",
       Fails{"unknown variant `BIG`, expected one of `big`, `little`, `swapped`"}},
      {"endianness as a one-member object", R"({"ip": "10.0.0.1", "endianness": {"swapped": null}})", swapped},
      {"endianness object with a value", R"({"ip": "10.0.0.1", "endianness": {"swapped": 0}})",
       Fails{"invalid type: integer `0`, expected unit variant"}},
      {"endianness empty object", R"({"ip": "10.0.0.1", "endianness": {}})",
       Fails{"invalid value: map, expected map with a single key"}},
      {"a later error is not reached after the first", R"({"ip": "10.0.0.1", "endianness": "x", "port": -1})",
       Fails{"unknown variant `x`, expected one of `big`, `little`, `swapped`"}},
      {"array of id and ip", R"(["", "10.0.0.1"])", empty_id},
      {"array of all seven", R"(["plc-1", "10.0.0.7", 1502, 17, 18446744073709551615, "swapped", "127.0.0.1"])", full},
      {"empty array", "[]", Fails{"invalid length 1, expected struct ModbusConfig with 7 elements"}},
      {"array with id only", "[null]", Fails{"invalid length 1, expected struct ModbusConfig with 7 elements"}},
      {"array of eight", R"([null, "10.0.0.1", 502, 1, 1000, "big", null, 0])",
       Fails{"invalid length 8, expected struct ModbusConfig with 7 elements"}},
      {"array element of the wrong kind", R"([null, "10.0.0.1", "502"])",
       Fails{"invalid type: string \"502\", expected u16"}},
      {"text", R"("10.0.0.1")", Fails{"invalid type: string \"10.0.0.1\", expected struct ModbusConfig"}},
      {"null", "null", Fails{"invalid type: null, expected struct ModbusConfig"}},
      {"number", "1.5", Fails{"invalid type: floating point `1.5`, expected struct ModbusConfig"}},
  };
  // The lambda adapts read_modbus_config to the Reader call that check_cases makes with the parsed
  // json.
  check_cases<ModbusConfig>(cases, [](const json& j) { return read_modbus_config(j); });
}

// Gives a ModbusTag with only name and address set. type, scale and register_area keep their
// defaults.
ModbusTag tag(std::string name, std::uint16_t address) {
  ModbusTag t;
  t.name = std::move(name);
  t.address = address;
  return t;
}

// The integer scale 10 must come back as the double 10.0. register_area is kept exactly as given,
// trailing space included. Unlike id and bind_addr in ModbusConfig, a null register_area is an
// error rather than absent. The array form takes name, address, type, scale, register_area in that
// order.
TEST(ReadModbusTag, ObjectAndArrayForms) {
  ModbusTag scaled = tag("T1", 0);
  scaled.scale = 10.0;
  // Uses the extremes: an empty name and address 65535, the largest u16.
  ModbusTag full = tag("", 65535);
  full.type = DataType::Float64;
  full.scale = -0.5;
  full.register_area = "Holding ";
  ModbusTag float32 = tag("T1", 3);
  float32.type = DataType::Float32;

  const Case<ModbusTag> cases[] = {
      {"name and address only", R"({"name": "T1", "address": 0})", tag("T1", 0)},
      {"integer scale", R"({"name": "T1", "address": 0, "scale": 10})", scaled},
      {"every field, area kept byte for byte",
       R"({"name": "", "address": 65535, "type": "float64", "scale": -0.5, "register_area": "Holding "})", full},
      {"keys quantity and area are skipped", R"({"name": "T1", "address": 3, "quantity": 2, "area": "input",
         "type": {"float32": null}})",
       float32},
      {"scale as text", R"({"name": "T1", "address": 0, "scale": "10"})",
       Fails{"invalid type: string \"10\", expected f64"}},
      {"neither name nor address", "{}", Fails{"missing field `name`"}},
      {"no name", R"({"address": 1})", Fails{"missing field `name`"}},
      {"no address", R"({"name": "T1"})", Fails{"missing field `address`"}},
      {"unknown type", R"({"name": "T1", "address": 0, "type": "string"})",
       Fails{"unknown variant `string`, expected one of `int16`, `uint16`, `int32`, `float32`, `float64`"}},
      {"type in capitals", R"({"name": "T1", "address": 0, "type": "Int16"})",
       Fails{"unknown variant `Int16`, expected one of `int16`, `uint16`, `int32`, `float32`, `float64`"}},
      {"type as a number", R"({"name": "T1", "address": 0, "type": 0})",
       Fails{"invalid type: integer `0`, expected enum DataType"}},
      {"type object with two members", R"({"name": "T1", "address": 0, "type": {"int16": null, "int32": null}})",
       Fails{"invalid value: map, expected map with a single key"}},
      {"register_area null", R"({"name": "T1", "address": 0, "register_area": null})",
       Fails{"invalid type: null, expected a string"}},
      {"address 65536", R"({"name": "T1", "address": 65536})", Fails{"invalid value: integer `65536`, expected u16"}},
      {"array of name and address", R"(["T1", 0])", tag("T1", 0)},
      {"array of all five", R"(["", 65535, "float64", -0.5, "Holding "])", full},
      {"array without address", R"(["T1"])", Fails{"invalid length 1, expected struct ModbusTag with 5 elements"}},
      {"array of six", R"(["T1", 0, "uint16", 1, "holding", 0])",
       Fails{"invalid length 6, expected struct ModbusTag with 5 elements"}},
      {"number", "5", Fails{"invalid type: integer `5`, expected struct ModbusTag"}},
      {"text", R"("T1")", Fails{"invalid type: string \"T1\", expected struct ModbusTag"}},
      {"boolean", "false", Fails{"invalid type: boolean `false`, expected struct ModbusTag"}},
  };
  // An array with only ["T1"] fails with length 1, because address, at index 1, is the first
  // required element missing.
  check_cases<ModbusTag>(cases, [](const json& j) { return read_modbus_tag(j); });
}

// Elements may mix object and array forms. The first failing element's message is the only one
// returned, and no partial list comes back.
TEST(ReadModbusTags, ListKeepsOrderAndOneBadElementRejectsAll) {
  using Tags = std::vector<ModbusTag>;
  const Case<Tags> cases[] = {
      {"empty list", "[]", Tags{}},
      {"order kept", R"([{"name": "b", "address": 9}, ["a", 1]])", Tags{tag("b", 9), tag("a", 1)}},
      {"one unknown type", R"([{"name": "a", "address": 1}, {"name": "b", "address": 2, "type": "string"}])",
       Fails{"unknown variant `string`, expected one of `int16`, `uint16`, `int32`, `float32`, `float64`"}},
      {"first bad element wins", R"([{"name": "a"}, 7])", Fails{"missing field `address`"}},
      {"number element", R"([{"name": "a", "address": 1}, 7])",
       Fails{"invalid type: integer `7`, expected struct ModbusTag"}},
      {"text element", R"(["a"])", Fails{"invalid type: string \"a\", expected struct ModbusTag"}},
      {"not a list", R"({"name": "a", "address": 1})", Fails{"invalid type: map, expected a sequence"}},
      {"null", "null", Fails{"invalid type: null, expected a sequence"}},
  };
  // A top-level object fails with "expected a sequence" even when it would read as a single valid
  // tag.
  check_cases<Tags>(cases, [](const json& j) { return read_modbus_tags(j); });
}

// Enumerations read from a lower-case name or from a one-member object whose value is null.
// Matching is exact, so capitals or surrounding blanks fail with the list of allowed names.
TEST(ReadEnumerations, NamesAndOneMemberObjects) {
  const Case<DataType> types[] = {
      {"int16", R"("int16")", DataType::Int16},
      {"uint16", R"("uint16")", DataType::Uint16},
      {"int32", R"("int32")", DataType::Int32},
      {"float32", R"("float32")", DataType::Float32},
      {"float64 as an object", R"({"float64": null})", DataType::Float64},
      {"unknown name in an object", R"({"double": null})",
       Fails{"unknown variant `double`, expected one of `int16`, `uint16`, `int32`, `float32`, `float64`"}},
      {"null", "null", Fails{"invalid type: null, expected enum DataType"}},
      {"array", R"(["int16"])", Fails{"invalid type: sequence, expected enum DataType"}},
  };
  // null and arrays are named as wrong kinds ("expected enum DataType"). An unknown name inside an
  // object gets the same unknown-variant message as a bare string.
  check_cases<DataType>(types, [](const json& j) { return read_data_type(j); });

  const Case<Endianness> orders[] = {
      {"big", R"("big")", Endianness::Big},
      {"little as an object", R"({"little": null})", Endianness::Little},
      {"swapped", R"("swapped")", Endianness::Swapped},
      {"blank around the name", R"(" big")",
       Fails{"unknown variant ` big`, expected one of `big`, `little`, `swapped`"}},
      {"object value is a map", R"({"big": {}})", Fails{"invalid type: map, expected unit variant"}},
      {"number", "1", Fails{"invalid type: integer `1`, expected enum Endianness"}},
  };
  // A one-member object whose value is not null fails with "expected unit variant", giving the
  // kind found, here map.
  check_cases<Endianness>(orders, [](const json& j) { return read_endianness(j); });
}

// Integers must be JSON integers within range; any float, even 1e3 or -0.0, is a type error.
// Integers beyond 64 bits are quoted exactly as written. read_f64 accepts integers and rounds them
// to the nearest double.
TEST(ReadPlainValues, RangesAndKinds) {
  // 256 is one past the top of u8. -9223372036854775808 is the most negative value a signed 64-bit
  // integer can hold.
  const Case<std::uint8_t> u8s[] = {
      {"0", "0", std::uint8_t{0}},
      {"255", "255", std::uint8_t{255}},
      {"256", "256", Fails{"invalid value: integer `256`, expected u8"}},
      {"most negative", "-9223372036854775808", Fails{"invalid value: integer `-9223372036854775808`, expected u8"}},
      {"fraction", "1.5", Fails{"invalid type: floating point `1.5`, expected u8"}},
  };
  check_cases<std::uint8_t>(u8s, [](const json& j) { return read_u8(j); });

  const Case<std::uint64_t> u64s[] = {
      {"largest", "18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"exponent", "1e3", Fails{"invalid type: floating point `1000.0`, expected u64"}},
      {"negative zero as float", "-0.0", Fails{"invalid type: floating point `-0.0`, expected u64"}},
      {"negative", "-1", Fails{"invalid value: integer `-1`, expected u64"}},
      {"one past the largest", "18446744073709551616",
       Fails{"invalid value: integer `18446744073709551616`, expected u64"}},
      {"one below the most negative", "-9223372036854775809",
       Fails{"invalid value: integer `-9223372036854775809`, expected u64"}},
      {"far beyond, quoted as written", "123456789012345678901234567890",
       Fails{"invalid value: integer `123456789012345678901234567890`, expected u64"}},
      {"beyond the range with a fraction stays a float", "18446744073709551616.0",
       Fails{"invalid type: floating point `18446744073709551616.0`, expected u64"}},
  };
  check_cases<std::uint64_t>(u64s, [](const json& j) { return read_u64(j); });

  const Case<double> f64s[] = {
      {"integer", "58000", 58000.0},
      {"negative integer", "-3", -3.0},
      {"largest unsigned to the nearest double", "18446744073709551615", 18446744073709551616.0},
      {"beyond 64 bits to the nearest double", "100000000000000000000000000000", 1e29},
      {"beyond 64 bits, negative", "-9223372036854775809", -9223372036854775808.0},
      {"fraction", "0.1", 0.1},
      {"text", R"("1")", Fails{"invalid type: string \"1\", expected f64"}},
      {"null", "null", Fails{"invalid type: null, expected f64"}},
  };
  check_cases<double>(f64s, [](const json& j) { return read_f64(j); });

  const Case<bool> bools[] = {
      {"true", "true", true},
      {"false", "false", false},
      {"zero", "0", Fails{"invalid type: integer `0`, expected a boolean"}},
      {"beyond 64 bits", "18446744073709551616", Fails{"invalid type: integer `18446744073709551616`, expected a boolean"}},
      {"text", R"("true")", Fails{"invalid type: string \"true\", expected a boolean"}},
  };
  check_cases<bool>(bools, [](const json& j) { return read_bool(j); });

  const Case<std::string> strings[] = {
      {"escapes come back decoded", R"("a\"b\u00e9")", std::string("a\"b\xc3\xa9")},
      {"object", "{}", Fails{"invalid type: map, expected a string"}},
  };
  check_cases<std::string>(strings, [](const json& j) { return read_string(j); });

  // A found text is quoted printable and cut, then with escapes, so it cannot break the message nor swell it.
  const auto quoted = read_u16(json("a\"\n\x1b[31m"));
  ASSERT_FALSE(quoted.has_value());
  EXPECT_EQ(quoted.error(), "invalid type: string \"a\\\"  [31m\", expected u16");
  // A 10 MiB string is cut to 120 characters followed by the ellipsis U+2026, so the message
  // length stays bounded.
  const auto huge = read_u16(json(std::string(10 * 1024 * 1024, 'z')));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), "invalid type: string \"" + std::string(120, 'z') + "\u2026\", expected u16");
  // The cut counts the substituted characters too. \r and \n become two spaces, leaving room for
  // 118 'v' before the ellipsis, for 120 in all.
  const auto variant = read_data_type(json("\r\n" + std::string(10 * 1024 * 1024, 'v')));
  ASSERT_FALSE(variant.has_value());
  EXPECT_EQ(variant.error(), "unknown variant `  " + std::string(118, 'v') +
                                 "\u2026`, expected one of `int16`, `uint16`, `int32`, `float32`, `float64`");

  // Values built in code rather than parsed: a signed integer kind holding a positive number.
  EXPECT_EQ(*read_u16(json(std::int64_t{502})), 502);
  EXPECT_EQ(read_u16(json(std::int64_t{70000})).error(), "invalid value: integer `70000`, expected u16");
}

// parse_json_text keeps integers beyond the 64-bit range as non-numeric values.
// integer_texts_to_numbers then turns them back into what json::parse gives, so the value and its
// dump match the plain parser exactly.
TEST(ParseJsonText, KeepsIntegersBeyondTheRangeAsWrittenAndNothingElse) {
  struct Row {
    const char* text;
  };
  // The first row repeats the key "a" and contains the string "18446744073709551616". That genuine
  // string must stay a string after conversion. Other rows nest out-of-range integers in arrays
  // and objects or stand them alone at the top level.
  const Row rows[] = {
      {R"({"a": [1, -2, 3.5, 1e3, "18446744073709551616", null, true, {"b": []}], "a": 2})"},
      {R"([18446744073709551616, [-9223372036854775809, {"x": 1234567890123456789012345}], 18446744073709551615])"},
      {"-18446744073709551616"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto kept = parse_json_text(r.text);
    ASSERT_TRUE(kept.has_value());
    // Passed on, the value is exactly what the plain parser gives.
    integer_texts_to_numbers(*kept);
    EXPECT_EQ(*kept, json::parse(r.text));
    EXPECT_EQ(kept->dump(), json::parse(r.text).dump());
  }
  // Only integers beyond the range are kept as text; within it they stay integers.
  const auto mixed = parse_json_text("[18446744073709551615, -9223372036854775808, 18446744073709551616]").value();
  EXPECT_TRUE(mixed[0].is_number_unsigned());
  EXPECT_TRUE(mixed[1].is_number_integer());
  EXPECT_FALSE(mixed[2].is_number());
  // Each text is malformed: empty, not JSON, truncated, a trailing comma, a leading zero, or
  // trailing data after a complete value. Every one gives JsonTextError::invalid, not a partial
  // value.
  for (const char* bad : {"", "not json", "{\"cmd\":", "[1,", "[1,]", "{\"a\": 01}", "[1] x", "18446744073709551616 1"}) {
    SCOPED_TRACE(bad);
    const auto parsed = parse_json_text(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), JsonTextError::invalid);
  }
}

// `depth` arrays (or objects under the key "k") inside each other around `inner`.
std::string nested(std::size_t depth, bool objects = false, const std::string& inner = "1") {
  // Each object level adds {"k": (5 characters) and } (1 character), so depth * 6 plus the inner
  // text is enough room. Arrays need only 2 characters per level.
  std::string text;
  text.reserve(depth * 6 + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"k":)" : "[";
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? '}' : ']';
  return text;
}

// A page's call is parsed once, and never into a value nested deeper than the limit: copying, comparing or writing
// out such a value would recurse past the end of a thread's stack.
TEST(ParseJsonText, AcceptsNestingUpToTheLimitAndRefusesTheLevelBeyond) {
  // accepted says whether parse_json_text must succeed. A refused text must fail with too_deep
  // rather than invalid.
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The mixed cases wrap max_json_depth / 2 object levels around an array block of the same depth,
  // or one level deeper. Object and array levels therefore count toward the same limit.
  const Case cases[] = {
      {"arrays at the limit", nested(max_json_depth), true},
      {"objects at the limit", nested(max_json_depth, true), true},
      {"mixed at the limit", nested(max_json_depth / 2, true, nested(max_json_depth / 2)), true},
      {"arrays one beyond", nested(max_json_depth + 1), false},
      {"objects one beyond", nested(max_json_depth + 1, true), false},
      {"mixed one beyond", nested(max_json_depth / 2, true, nested(max_json_depth / 2 + 1)), false},
      // Siblings do not add up: depth is how deep, not how many.
      {"wide and shallow",
       "[" +
           [] {
             // 10,000 sibling [[1]] blocks inside one outer array give a depth of only 3, so width
             // alone must never be refused.
             std::string s;
             for (int i = 0; i < 10000; ++i) s += i ? ",[[1]]" : "[[1]]";
             return s;
           }() +
           "]",
       true},
      // 100,000 levels (an unclosed text too: the parse stops before its end).
      {"100,000 levels", nested(100000), false},
      {"100,000 unclosed levels", std::string(100000, '['), false},
      {"an integer beyond the range at the limit", nested(max_json_depth, false, "18446744073709551616"), true},
  };
  // Texts that are accepted must also equal json::parse once integer texts are converted back. The
  // depth limit must not alter a value it lets through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_json_text(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
      integer_texts_to_numbers(*parsed);
      EXPECT_EQ(*parsed, json::parse(c.text));
    } else {
      EXPECT_EQ(parsed.error(), JsonTextError::too_deep);
    }
  }
  // The second argument replaces max_json_depth. With a limit of 1, [[1]] (depth 2) is refused.
  EXPECT_EQ(parse_json_text("[[1]]", 1).error(), JsonTextError::too_deep) << "the limit is the caller's to choose";
}

// unit_id defaults to 1 here, matching SlaveConfig's default as the [1502] case shows.
SlaveConfig slave(std::uint16_t port, std::uint8_t unit_id = 1) {
  SlaveConfig s;
  s.port = port;
  s.unit_id = unit_id;
  return s;
}

// Every key is optional. The aggregate order is port, unit_id, register_count, bind_addr, which is
// also the array order. The unit_id 7 case shows the default port is 502. Unknown keys such as
// registerCount are skipped unread, so their values are never range-checked.
TEST(ReadSlaveConfig, EveryFieldOptional) {
  SlaveConfig full{5020, 3, 2000, "127.0.0.1"};
  const Case<SlaveConfig> cases[] = {
      {"empty object", "{}", SlaveConfig{}},
      {"empty array", "[]", SlaveConfig{}},
      {"port only as array", "[1502]", slave(1502)},
      {"four elements", R"([5020, 3, 2000, "127.0.0.1"])", full},
      {"every key", R"({"bind_addr": "127.0.0.1", "port": 5020, "register_count": 2000, "unit_id": 3})", full},
      {"unit_id 7", R"({"unit_id": 7})", slave(502, 7)},
      {"five elements", R"([5020, 3, 2000, "127.0.0.1", 0])",
       Fails{"invalid length 5, expected struct SlaveConfig with 4 elements"}},
      {"bind_addr null", R"({"bind_addr": null})", Fails{"invalid type: null, expected a string"}},
      {"register_count 70000", R"({"register_count": 70000})", Fails{"invalid value: integer `70000`, expected u16"}},
      {"camelCase key not recognised", R"({"registerCount": 70000})", SlaveConfig{}},
      {"number", "502", Fails{"invalid type: integer `502`, expected struct SlaveConfig"}},
  };
  check_cases<SlaveConfig>(cases, [](const json& j) { return read_slave_config(j); });
}

SimRegisterDef def(std::string name) {
  // The aggregate order is name, unit, description, initial, min, max, drift, isCounter,
  // counterRate, locked.
  return SimRegisterDef{std::move(name), "V", "Voltage L1", 230.0, 220.0, 240.0, 0.5, false, 0.0, false};
}

// The object is left unclosed so that def_with can append more keys before the closing brace.
constexpr const char* kDef =
    R"({"name": "U1", "unit": "V", "description": "Voltage L1", "initial": 230, "min": 220, "max": 240,
        "drift": 0.5, "isCounter": false, "counterRate": 0)";

// Adds `more` (empty, or starting with a comma) and closes the object.
std::string def_with(const char* more) {
  return std::string(kDef) + more + "}";
}

// Nine fields are required under their camelCase names. locked is optional and false when absent,
// but null is rejected. Booleans must be JSON true or false, never 0. Values are read as given
// with no range check between min and max.
TEST(ReadSimRegisterDef, RequiredFieldsAndBooleans) {
  SimRegisterDef locked = def("U1");
  locked.locked = true;
  // initial 580 and max 1000000000 are written as integers and must read as the doubles 580.0 and
  // 1e9.
  SimRegisterDef counter{"E", "kWh", "Energy", 580.0, 0.0, 1e9, 0.0, true, 0.0, false};
  SimRegisterDef inverted = def("U1");
  inverted.min = 300.0;
  const std::string plain = def_with("");
  const std::string with_locked = def_with(R"(, "locked": true)");
  const std::string locked_null = def_with(R"(, "locked": null)");
  const std::string inverted_range = def_with(R"(, "min": 300)");  // later key of the text wins in the JSON reader
  const Case<SimRegisterDef> cases[] = {
      {"locked absent", plain.c_str(), def("U1")},
      {"locked true", with_locked.c_str(), locked},
      {"locked null", locked_null.c_str(), Fails{"invalid type: null, expected a boolean"}},
      {"counter with integer rate and initial",
       R"({"name": "E", "unit": "kWh", "description": "Energy", "initial": 580, "min": 0, "max": 1000000000,
          "drift": 0, "isCounter": true, "counterRate": 0})",
       counter},
      {"isCounter 0",
       R"({"name": "U1", "unit": "V", "description": "", "initial": 0, "min": 0, "max": 0, "drift": 0,
          "isCounter": 0, "counterRate": 0})",
       Fails{"invalid type: integer `0`, expected a boolean"}},
      {"no counterRate",
       R"({"name": "U1", "unit": "V", "description": "", "initial": 0, "min": 0, "max": 0, "drift": 0,
          "isCounter": false})",
       Fails{"missing field `counterRate`"}},
      {"snake_case is_counter",
       R"({"name": "U1", "unit": "V", "description": "", "initial": 0, "min": 0, "max": 0, "drift": 0,
          "is_counter": false, "counterRate": 0})",
       Fails{"missing field `isCounter`"}},
      {"missing fields named in declared order", R"({"max": 1, "counterRate": 0})", Fails{"missing field `name`"}},
      {"min above max read as given", inverted_range.c_str(), inverted},
      {"array of nine", R"(["U1", "V", "Voltage L1", 230, 220, 240, 0.5, false, 0])", def("U1")},
      {"array of ten", R"(["U1", "V", "Voltage L1", 230, 220, 240, 0.5, false, 0, true])", locked},
      {"array of eight", R"(["U1", "V", "Voltage L1", 230, 220, 240, 0.5, false])",
       Fails{"invalid length 8, expected struct SimRegisterDef with 10 elements"}},
      {"array of eleven", R"(["U1", "V", "Voltage L1", 230, 220, 240, 0.5, false, 0, true, 1])",
       Fails{"invalid length 11, expected struct SimRegisterDef with 10 elements"}},
      {"text", R"("U1")", Fails{"invalid type: string \"U1\", expected struct SimRegisterDef"}},
  };
  // An array of nine fills every field except locked. A tenth element sets locked. Eight elements
  // report length 8, the index of counterRate. Eleven elements report their real length.
  check_cases<SimRegisterDef>(cases, [](const json& j) { return read_sim_register_def(j); });
}

TEST(ReadSimDeviceProfile, RegistersAndBaseAddress) {
  // Builds a profile object with the four text fields fixed. baseAddress and registers are
  // inserted as raw JSON text.
  const auto profile = [](const std::string& base, const std::string& registers) {
    return R"({"id": "pm", "manufacturer": "ACME", "model": "PM-1", "description": "Power meter", "baseAddress": )" +
           base + R"(, "registers": )" + registers + "}";
  };
  const std::string one_def = "[" + def_with("") + "]";
  // The aggregate order is id, manufacturer, model, description, baseAddress, registers, which is
  // also the six-element array order.
  const SimDeviceProfile pm{"pm", "ACME", "PM-1", "Power meter", 65535, {def("U1")}};
  const SimDeviceProfile empty{"pm", "ACME", "PM-1", "Power meter", 0, {}};

  const std::string ok = profile("65535", one_def);
  const std::string no_registers = profile("0", "[]");
  const std::string base_65536 = profile("65536", one_def);
  const std::string base_fraction = profile("2999.0", one_def);
  const std::string registers_object = profile("0", def_with(""));
  const std::string registers_number = profile("0", "[5]");
  // The second definition has "locked": 1. That one element makes the whole profile fail with the
  // boolean error.
  const std::string one_bad = profile("0", "[" + def_with("") + "," + def_with(R"(, "locked": 1)") + "]");
  const std::string as_array = R"(["pm", "ACME", "PM-1", "Power meter", 65535, )" + one_def + "]";
  const Case<SimDeviceProfile> cases[] = {
      {"baseAddress 65535", ok.c_str(), pm},
      {"empty registers read without complaint", no_registers.c_str(), empty},
      {"array form", as_array.c_str(), pm},
      {"baseAddress 65536", base_65536.c_str(), Fails{"invalid value: integer `65536`, expected u16"}},
      {"baseAddress 2999.0", base_fraction.c_str(), Fails{"invalid type: floating point `2999.0`, expected u16"}},
      {"registers is an object", registers_object.c_str(), Fails{"invalid type: map, expected a sequence"}},
      {"registers holds a number", registers_number.c_str(),
       Fails{"invalid type: integer `5`, expected struct SimRegisterDef"}},
      {"one bad definition", one_bad.c_str(), Fails{"invalid type: integer `1`, expected a boolean"}},
      {"nothing given", "{}", Fails{"missing field `id`"}},
      {"snake_case base_address", R"({"id": "", "manufacturer": "", "model": "", "description": "",
         "base_address": 0, "registers": []})",
       Fails{"missing field `baseAddress`"}},
      {"array of five", R"(["pm", "ACME", "PM-1", "Power meter", 0])",
       Fails{"invalid length 5, expected struct SimDeviceProfile with 6 elements"}},
      {"array of seven", R"(["pm", "ACME", "PM-1", "Power meter", 0, [], 0])",
       Fails{"invalid length 7, expected struct SimDeviceProfile with 6 elements"}},
  };
  // baseAddress is a u16, so 65536 and 2999.0 fail. registers must be a list, and each element is
  // read as a SimRegisterDef. snake_case base_address is not recognised, so baseAddress is
  // reported missing.
  check_cases<SimDeviceProfile>(cases, [](const json& j) { return read_sim_device_profile(j); });
}

}  // namespace
