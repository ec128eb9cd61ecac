#include "bounded_json.hpp"

namespace quorvane::updater::detail {

namespace {

using json = nlohmann::json;

// nlohmann's own tree builder, stopped at the first array or object beyond the depth limit. The
// parser itself keeps its nesting on the heap; the limit protects everything that walks the value
// afterwards by recursion.
class BoundedDomBuilder {
 public:
  BoundedDomBuilder(json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, last_token, e);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Expected<json, JsonTextError> parse_bounded_json(std::string_view text, std::size_t max_depth) {
  json value;
  BoundedDomBuilder builder(value, max_depth);
  const bool parsed = json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.too_deep()) return unexpected(JsonTextError::too_deep);
  if (!parsed) return unexpected(JsonTextError::invalid);
  return value;
}

}  // namespace quorvane::updater::detail
