/*
 * Turns JSON text into the library's configuration records. `parse_json_text` runs nlohmann's SAX
 * parser through `KeepIntegerTexts`, which builds the same value but keeps an integer beyond the
 * 64-bit range as a tagged byte array and stops at nesting deeper than a limit;
 * `integer_texts_to_numbers` can later turn those arrays into doubles. The `read_*` functions
 * check each value's JSON kind and range and return `Expected` results whose error messages are
 * built around `describe`. Records are read by `read_record` from per-type `Field` tables.
 * Sequences of tags or register definitions are read element by element and stop at the first
 * error.
 */
#include <kx_modbus/json_read.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <kx_modbus/diagnostics.hpp>
#include <kx_modbus/json_write.hpp>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kx::modbus {
namespace {

using nlohmann::json;
using Error = Unexpected<std::string>;

// An integer written beyond the 64-bit range has no JSON number kind that keeps it: the plain parser turns it
// into the nearest double, and "18446744073709551616" and "-9223372036854775809" could then be neither refused
// as written nor told from a number written with a fraction. `parse_json_text` keeps its text instead, as a byte
// array with this subtype; no JSON text gives a byte array otherwise.
constexpr std::uint8_t integer_text_subtype = 0x49;  // 'I'

// The text of an integer kept as written, or nothing.
std::optional<std::string_view> integer_text(const json& j) {
  if (!j.is_binary()) return std::nullopt;
  const auto& bytes = j.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != integer_text_subtype) return std::nullopt;
  // The view points into `j`'s own storage, so it is only usable while `j` lives and is not
  // modified.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The double the plain parser gives for a number's text (strtod: the nearest double, infinite beyond the range).
double nearest_double(std::string_view text) {
  // `strtod` needs a NUL-terminated string, which a `string_view` need not be, hence the copy. For
  // example, "18446744073709551616" (2^64) gives exactly 1.8446744073709552e19.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// Builds the value as nlohmann's own parser does, but keeps an integer beyond the 64-bit range as its text, and stops
// at the first array or object nested deeper than the limit. The parser itself keeps its nesting on the heap; the
// limit protects everything that walks the value afterwards by recursion (copy, comparison, writing it out).
class KeepIntegerTexts {
 public:
  // Passing false turns off exceptions in nlohmann's DOM builder, so a syntax error is recorded
  // (`is_errored`) instead of thrown.
  KeepIntegerTexts(json& result, std::size_t max_depth) : dom_(result, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  // For example, "1e3" and "2.5" go to the ordinary float path. "-9223372036854775809", with no
  // '.', 'e' or 'E', becomes a byte array of those 20 characters with subtype 0x49.
  bool number_float(json::number_float_t v, const json::string_t& text) {
    // Written without fraction and exponent, yet not an integer: beyond the range of both integer kinds.
    if (text.find_first_of(".eE") != json::string_t::npos) return dom_.number_float(v, text);
    json::binary_t bytes(std::vector<std::uint8_t>(text.begin(), text.end()), integer_text_subtype);
    return dom_.binary(bytes);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  // `enter` runs first. When it refuses, false stops the SAX parse, so the too-deep container is
  // never opened in the result.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  // Only containers that `enter` accepted are ever closed, because a refusal ends the parse, so
  // `depth_` cannot drop below zero.
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
    // With exceptions off, the DOM builder records the error and returns false, which ends the
    // parse.
    return dom_.parse_error(position, token, e);
  }
  bool is_errored() const { return dom_.is_errored(); }
  bool too_deep() const { return too_deep_; }

 private:
  // With `max_depth` 2, "[[[]]]" reaches depth 3 at its third bracket and is refused. With 0, any
  // array or object is refused, but a top-level scalar still parses. Once set, `too_deep_` stays
  // set.
  bool enter() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  // Count of arrays and objects currently open.
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// What was found, as the messages show it: "null", "integer `5`", "string \"abc\"", "map" …
std::string describe(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return j.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    // NaN and infinities are spelled out here rather than passed to `append_json_number`.
    case json::value_t::number_float: {
      const double v = j.get<double>();
      std::string text;
      if (std::isnan(v)) {
        text = "NaN";
      } else if (std::isinf(v)) {
        text = v > 0 ? "inf" : "-inf";
      } else {
        append_json_number(text, v);
      }
      return "floating point `" + text + "`";
    }
    case json::value_t::string: {
      // The page's text, quoted cut and printable like every outside text.
      std::string out = "string ";
      // `printable_text` with its default limit cuts long text and blanks control characters;
      // `append_json_string` then quotes the result.
      append_json_string(out, printable_text(j.get_ref<const std::string&>()));
      return out;
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      // The value is shown as written, e.g. integer `18446744073709551616`, not as a rounded
      // double.
      if (const auto text = integer_text(j)) return "integer `" + std::string(*text) + "`";
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  // A discarded value falls through the switch to here.
  return "discarded value";
}

Error invalid_type(const json& j, std::string_view expected) {
  // Gives messages of the form "invalid type: sequence, expected u16".
  return unexpected("invalid type: " + describe(j) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return unexpected("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

template <class U>
Expected<U, std::string> read_unsigned(const json& j, std::string_view expected) {
  constexpr std::uint64_t max = std::numeric_limits<U>::max();
  if (const auto text = integer_text(j)) {
    return unexpected("invalid value: integer `" + std::string(*text) + "`, expected " + std::string(expected));
  }
  if (j.type() == json::value_t::number_unsigned) {
    const auto v = j.get<std::uint64_t>();
    if (v > max)
      return unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
    return static_cast<U>(v);
  }
  // Negative numbers from the parser have this kind, but a value built in code may hold a
  // non-negative one here, so both bounds are checked.
  if (j.type() == json::value_t::number_integer) {
    const auto v = j.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return unexpected("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
    return static_cast<U>(v);
  }
  return invalid_type(j, expected);
}

// Names in declaration order of the enumeration, so a name's index is the enumerator's value.
template <class E, std::size_t N>
Expected<E, std::string> read_enum(const json& j, const std::array<std::string_view, N>& names,
                                   std::string_view expected) {
  // The match is exact and case-sensitive, by linear search. An unknown name gets a message
  // listing every accepted name in table order.
  const auto by_name = [&](const std::string& name) -> Expected<E, std::string> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<E>(i);
    }
    std::string msg = "unknown variant `" + printable_text(name) + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) msg += ", ";
      msg += '`';
      msg += names[i];
      msg += '`';
    }
    return unexpected(std::move(msg));
  };
  if (j.is_string()) return by_name(j.get_ref<const std::string&>());
  if (j.is_object()) {
    // Both {} and {"big": null, "little": null} are refused here, before any name is looked up.
    if (j.size() != 1) return unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto it = j.begin();
    auto e = by_name(it.key());
    if (!e) return e;
    // The name is checked first, then its value. For example, {"big": 1} is refused against "unit
    // variant", while {"big": null} gives `Big`.
    if (!it.value().is_null()) return invalid_type(it.value(), "unit variant");
    return e;
  }
  return invalid_type(j, expected);
}

template <class T>
Expected<Unit, std::string> assign(T& dst, Expected<T, std::string>&& src) {
  // On failure `dst` keeps its previous value and the error text passes through unchanged.
  if (!src) return unexpected(std::move(src).error());
  dst = std::move(*src);
  return Unit{};
}

// One field of a record: its key, an optional alias, whether it must be present, and how its JSON
// value is converted into the record.
template <class R>
struct Field {
  std::string_view key;
  std::string_view alias;
  bool required;
  Expected<Unit, std::string> (*read)(const json&, R&);
};

// Reads a record from an object (by key) or an array (by position in field order). Fields not
// filled keep the values of `R{}`, which are the defaults.
template <class R, std::size_t N>
Expected<R, std::string> read_record(const json& j, const std::array<Field<R>, N>& fields, std::string_view name) {
  const std::string expected = "struct " + std::string(name);
  R record{};
  if (j.is_object()) {
    // Marks which fields were seen, so a key and its alias cannot both fill the same field.
    std::array<bool, N> filled{};
    // The object model keeps its keys sorted, so members are examined in ascending byte order.
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      std::size_t i = 0;
      while (i < N && fields[i].key != key && (fields[i].alias.empty() || fields[i].alias != key)) ++i;
      if (i == N) continue;
      // Object keys are unique in the model, so a duplicate here can only come from a key and its
      // alias together. For example, {"ip": …, "host": …} reads "host" first, since it sorts
      // before "ip", then fails with duplicate field `ip`.
      if (filled[i]) return unexpected("duplicate field `" + std::string(fields[i].key) + "`");
      if (auto r = fields[i].read(it.value(), record); !r) return unexpected(std::move(r).error());
      filled[i] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
      // Runs after all members are read. The message names the first missing field in table order.
      if (fields[i].required && !filled[i]) return unexpected("missing field `" + std::string(fields[i].key) + "`");
    }
    return record;
  }
  if (j.is_array()) {
    const std::string length_text = expected + " with " + std::to_string(N) + " elements";
    const std::size_t present = std::min(j.size(), N);
    for (std::size_t i = 0; i < present; ++i) {
      // Elements are read before the length is checked, so an overlong array with a bad early
      // element reports that element's error.
      if (auto r = fields[i].read(j[i], record); !r) return unexpected(std::move(r).error());
    }
    if (j.size() > N) return invalid_length(j.size(), length_text);
    for (std::size_t i = present; i < N; ++i) {
      // A short array is accepted only if every missing position is optional. For example,
      // ModbusTag ["a"] stops at the required "address" field and gives "invalid length 1,
      // expected struct ModbusTag with 5 elements".
      if (fields[i].required) return invalid_length(i, length_text);
    }
    return record;
  }
  return invalid_type(j, expected);
}

// The order must match the enumerators, since `read_enum` casts a name's index to the enum.
constexpr std::array<std::string_view, 5> data_type_names = {"int16", "uint16", "int32", "float32", "float64"};
constexpr std::array<std::string_view, 3> endianness_names = {"big", "little", "swapped"};

// Array order is also the positional order for the array form. Only "ip" (alias "host") is
// required.
const std::array<Field<ModbusConfig>, 7> modbus_config_fields = {{
    {"id", {}, false, +[](const json& j, ModbusConfig& r) { return assign(r.id, read_optional_string(j)); }},
    {"ip", "host", true, +[](const json& j, ModbusConfig& r) { return assign(r.ip, read_string(j)); }},
    {"port", {}, false, +[](const json& j, ModbusConfig& r) { return assign(r.port, read_u16(j)); }},
    {"unit_id", {}, false, +[](const json& j, ModbusConfig& r) { return assign(r.unit_id, read_u8(j)); }},
    {"interval_ms", {}, false, +[](const json& j, ModbusConfig& r) { return assign(r.interval_ms, read_u64(j)); }},
    {"endianness", {}, false, +[](const json& j, ModbusConfig& r) { return assign(r.endianness, read_endianness(j)); }},
    {"bind_addr",
     {},
     false,
     +[](const json& j, ModbusConfig& r) { return assign(r.bind_addr, read_optional_string(j)); }},
}};

const std::array<Field<ModbusTag>, 5> modbus_tag_fields = {{
    {"name", {}, true, +[](const json& j, ModbusTag& r) { return assign(r.name, read_string(j)); }},
    {"address", {}, true, +[](const json& j, ModbusTag& r) { return assign(r.address, read_u16(j)); }},
    {"type", {}, false, +[](const json& j, ModbusTag& r) { return assign(r.type, read_data_type(j)); }},
    {"scale", {}, false, +[](const json& j, ModbusTag& r) { return assign(r.scale, read_f64(j)); }},
    {"register_area", {}, false, +[](const json& j, ModbusTag& r) { return assign(r.register_area, read_string(j)); }},
}};

const std::array<Field<SlaveConfig>, 4> slave_config_fields = {{
    {"port", {}, false, +[](const json& j, SlaveConfig& r) { return assign(r.port, read_u16(j)); }},
    {"unit_id", {}, false, +[](const json& j, SlaveConfig& r) { return assign(r.unit_id, read_u8(j)); }},
    {"register_count", {}, false, +[](const json& j, SlaveConfig& r) { return assign(r.register_count, read_u16(j)); }},
    {"bind_addr", {}, false, +[](const json& j, SlaveConfig& r) { return assign(r.bind_addr, read_string(j)); }},
}};

// Keys are matched exactly as written, camelCase included. Every field but "locked" is required.
const std::array<Field<SimRegisterDef>, 10> sim_register_def_fields = {{
    {"name", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.name, read_string(j)); }},
    {"unit", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.unit, read_string(j)); }},
    {"description", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.description, read_string(j)); }},
    {"initial", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.initial, read_f64(j)); }},
    {"min", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.min, read_f64(j)); }},
    {"max", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.max, read_f64(j)); }},
    {"drift", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.drift, read_f64(j)); }},
    {"isCounter", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.is_counter, read_bool(j)); }},
    {"counterRate", {}, true, +[](const json& j, SimRegisterDef& r) { return assign(r.counter_rate, read_f64(j)); }},
    {"locked", {}, false, +[](const json& j, SimRegisterDef& r) { return assign(r.locked, read_bool(j)); }},
}};

Expected<std::vector<SimRegisterDef>, std::string> read_sim_register_defs(const json& j) {
  // Stops at the first bad element; its error carries no index.
  if (!j.is_array()) return invalid_type(j, "a sequence");
  std::vector<SimRegisterDef> defs;
  defs.reserve(j.size());
  for (const auto& element : j) {
    auto def = read_sim_register_def(element);
    if (!def) return unexpected(std::move(def).error());
    defs.push_back(std::move(*def));
  }
  return defs;
}

const std::array<Field<SimDeviceProfile>, 6> sim_device_profile_fields = {{
    {"id", {}, true, +[](const json& j, SimDeviceProfile& r) { return assign(r.id, read_string(j)); }},
    {"manufacturer",
     {},
     true,
     +[](const json& j, SimDeviceProfile& r) { return assign(r.manufacturer, read_string(j)); }},
    {"model", {}, true, +[](const json& j, SimDeviceProfile& r) { return assign(r.model, read_string(j)); }},
    {"description",
     {},
     true,
     +[](const json& j, SimDeviceProfile& r) { return assign(r.description, read_string(j)); }},
    {"baseAddress", {}, true, +[](const json& j, SimDeviceProfile& r) { return assign(r.base_address, read_u16(j)); }},
    {"registers",
     {},
     true,
     +[](const json& j, SimDeviceProfile& r) { return assign(r.registers, read_sim_register_defs(j)); }},
}};

}  // namespace

Expected<std::uint8_t, std::string> read_u8(const json& j) {
  return read_unsigned<std::uint8_t>(j, "u8");
}
Expected<std::uint16_t, std::string> read_u16(const json& j) {
  return read_unsigned<std::uint16_t>(j, "u16");
}
Expected<std::uint64_t, std::string> read_u64(const json& j) {
  return read_unsigned<std::uint64_t>(j, "u64");
}

Expected<double, std::string> read_f64(const json& j) {
  // Unlike the unsigned readers, an over-range integer text is accepted here as its nearest
  // double, and any number kind is accepted.
  if (const auto text = integer_text(j)) return nearest_double(*text);
  if (!j.is_number()) return invalid_type(j, "f64");
  return j.get<double>();
}

Expected<bool, std::string> read_bool(const json& j) {
  if (!j.is_boolean()) return invalid_type(j, "a boolean");
  return j.get<bool>();
}

Expected<std::string, std::string> read_string(const json& j) {
  if (!j.is_string()) return invalid_type(j, "a string");
  return j.get<std::string>();
}

Expected<std::optional<std::string>, std::string> read_optional_string(const json& j) {
  // An explicit null gives an empty optional, the same as leaving the key out.
  if (j.is_null()) return std::optional<std::string>{};
  if (!j.is_string()) return invalid_type(j, "a string");
  return std::optional<std::string>{j.get<std::string>()};
}

Expected<DataType, std::string> read_data_type(const json& j) {
  return read_enum<DataType>(j, data_type_names, "enum DataType");
}

Expected<Endianness, std::string> read_endianness(const json& j) {
  return read_enum<Endianness>(j, endianness_names, "enum Endianness");
}

Expected<ModbusConfig, std::string> read_modbus_config(const json& j) {
  return read_record(j, modbus_config_fields, "ModbusConfig");
}

Expected<ModbusTag, std::string> read_modbus_tag(const json& j) {
  return read_record(j, modbus_tag_fields, "ModbusTag");
}

Expected<std::vector<ModbusTag>, std::string> read_modbus_tags(const json& j) {
  if (!j.is_array()) return invalid_type(j, "a sequence");
  std::vector<ModbusTag> tags;
  tags.reserve(j.size());
  for (const auto& element : j) {
    auto tag = read_modbus_tag(element);
    if (!tag) return unexpected(std::move(tag).error());
    tags.push_back(std::move(*tag));
  }
  return tags;
}

Expected<SlaveConfig, std::string> read_slave_config(const json& j) {
  return read_record(j, slave_config_fields, "SlaveConfig");
}

Expected<SimRegisterDef, std::string> read_sim_register_def(const json& j) {
  return read_record(j, sim_register_def_fields, "SimRegisterDef");
}

Expected<SimDeviceProfile, std::string> read_sim_device_profile(const json& j) {
  return read_record(j, sim_device_profile_fields, "SimDeviceProfile");
}

Expected<nlohmann::json, JsonTextError> parse_json_text(std::string_view text, std::size_t max_depth) {
  json result;
  KeepIntegerTexts handler(result, max_depth);
  const bool parsed = json::sax_parse(text, &handler);
  // Checked before `parsed`, because the stop made by `enter` also makes `sax_parse` return false;
  // this order gives over-nesting its own error.
  if (handler.too_deep()) return unexpected(JsonTextError::too_deep);
  if (!parsed || handler.is_errored()) return unexpected(JsonTextError::invalid);
  return result;
}

void integer_texts_to_numbers(nlohmann::json& value) {
  // A loop over an explicit stack: the value may nest deeper than a thread's stack would allow recursion.
  std::vector<json*> pending{&value};
  // Only a leaf is ever replaced, in place, and no container gains or loses elements, so the
  // pointers still pending stay valid. Children are visited last first. For example,
  // [18446744073709551616] becomes [1.8446744073709552e19].
  while (!pending.empty()) {
    json* j = pending.back();
    pending.pop_back();
    if (const auto text = integer_text(*j)) {
      *j = nearest_double(*text);
    } else if (j->is_structured()) {
      for (auto& child : *j) pending.push_back(&child);
    }
  }
}

}  // namespace kx::modbus
