// The one typed reader of API input. A request text is parsed once into a flat token list
// (no value tree): strings with their escapes decoded, numbers as read, and for every array
// and object its size and where it ends, so that a decoder can skip a value in one step. The
// decoders then read the method parameters and records straight from the tokens.
//
// Bounds: a text of more than 64 MiB or nested deeper than 64 levels is refused before any
// decoder runs. Error texts name what was found and what was expected, in the forms the
// API's callers match ("invalid type: map, expected a sequence", "missing field `addr`").
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace avelin::api {

inline constexpr size_t kMaxRequestBytes = size_t(64) << 20;
inline constexpr size_t kMaxJsonDepth = 64;

enum class Tok : uint8_t { Null, True, False, Int, Uint, Double, String, Key, Array, Object };

struct Token {
  Tok kind = Tok::Null;
  uint32_t len = 0;   // string bytes; elements of an array; members of an object
  uint32_t next = 0;  // index of the token after this value (containers: after their end)
  union {
    int64_t i;
    uint64_t u;
    double d;
    uint64_t off;  // strings and keys: start in the text buffer
  };
  Token() : u(0) {}
};

// One parsed text.
struct JsonTape {
  std::vector<Token> tokens;
  std::string text;  // decoded strings and keys, back to back
  std::string_view str(const Token& t) const { return std::string_view(text).substr(t.off, t.len); }
};

// Parses one complete JSON value (white space around it allowed). The tape is reused, so a
// caller that reads many texts allocates once.
Result<void> parse_json(std::string_view text, JsonTape& tape);
// The refusal of a text of `bytes` bytes, more than kMaxRequestBytes.
Error request_too_large(uint64_t bytes);
Result<JsonTape> parse_json(std::string_view text);

// A position on a tape: the value that the next decoder reads.
class JsonIn {
 public:
  JsonIn(const JsonTape& tape, uint32_t pos = 0) : tape_(&tape), pos_(pos) {}
  const Token& tok() const { return tape_->tokens[pos_]; }
  Tok kind() const { return tok().kind; }
  bool is_null() const { return kind() == Tok::Null; }
  std::string_view str() const { return tape_->str(tok()); }
  const JsonTape& tape() const { return *tape_; }
  uint32_t pos() const { return pos_; }
  // Past the current value.
  void skip() { pos_ = tok().next; }
  // Into a container: the first element (or key).
  void enter() { ++pos_; }
  void set_pos(uint32_t p) { pos_ = p; }

  // "map", "sequence", "null", "boolean `true`", "integer `5`", "floating point `1.5`",
  // "string \"x\"".
  std::string describe() const;

 private:
  const JsonTape* tape_;
  uint32_t pos_;
};

// --- error texts -------------------------------------------------------------------------
Error invalid_type(const JsonIn& found, std::string_view expected);
Error invalid_value(const JsonIn& found, std::string_view expected);
Error invalid_length(size_t n, std::string_view expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

// --- scalars (each consumes one value) -----------------------------------------------------
Result<uint8_t> read_u8(JsonIn& in);
Result<uint16_t> read_u16(JsonIn& in);
Result<uint32_t> read_u32(JsonIn& in);
Result<uint64_t> read_u64(JsonIn& in);
Result<int32_t> read_i32(JsonIn& in);
Result<int64_t> read_i64(JsonIn& in);
Result<double> read_f64(JsonIn& in);
Result<bool> read_bool(JsonIn& in);
Result<std::string> read_string(JsonIn& in);
// Any value, as a value tree (for parameters that are JSON themselves).
Result<boost::json::value> read_value(JsonIn& in);

// Null (and only null) is absent; anything else must read as the inner type.
template <class F>
auto read_optional(JsonIn& in, F&& read) -> Result<std::optional<typename decltype(read(in))::value_type>> {
  using T = typename decltype(read(in))::value_type;
  if (in.is_null()) {
    in.skip();
    return std::optional<T>();
  }
  AV_TRY(auto v, read(in));
  return std::optional<T>(std::move(v));
}

// A sequence; the first element that fails fails the whole list.
template <class F>
auto read_list(JsonIn& in, F&& read) -> Result<std::vector<typename decltype(read(in))::value_type>> {
  using T = typename decltype(read(in))::value_type;
  if (in.kind() != Tok::Array) return std::unexpected(invalid_type(in, "a sequence"));
  uint32_t n = in.tok().len, end = in.tok().next;
  std::vector<T> out;
  out.reserve(n);
  in.enter();
  for (uint32_t k = 0; k < n; ++k) {
    AV_TRY(auto v, read(in));
    out.push_back(std::move(v));
  }
  in.set_pos(end);
  return out;
}

Result<std::vector<uint8_t>> read_bytes(JsonIn& in);

// An array of exactly two elements.
template <class FA, class FB>
auto read_pair(JsonIn& in, FA&& a, FB&& b)
    -> Result<std::pair<typename decltype(a(in))::value_type, typename decltype(b(in))::value_type>> {
  if (in.kind() != Tok::Array) return std::unexpected(invalid_type(in, "a tuple of size 2"));
  uint32_t n = in.tok().len, end = in.tok().next;
  if (n < 2) return std::unexpected(invalid_length(n, "a tuple of size 2"));
  if (n > 2) return std::unexpected(invalid_length(n, "fewer elements in array"));
  in.enter();
  AV_TRY(auto x, a(in));
  AV_TRY(auto y, b(in));
  in.set_pos(end);
  return std::pair{std::move(x), std::move(y)};
}

// An object read member by member: `member(name, in)` reads the value (or skips it).
template <class F>
Result<void> read_members(JsonIn& in, F&& member) {
  uint32_t n = in.tok().len, end = in.tok().next;
  in.enter();
  for (uint32_t k = 0; k < n; ++k) {
    std::string_view key = in.str();
    in.enter();
    AV_CHECK(member(key, in));
  }
  in.set_pos(end);
  return ok();
}

// A member name that is an id in decimal ("0" or digits without a leading zero).
Result<uint32_t> read_decimal_key(std::string_view key);

// A map whose member names are ids in decimal.
template <class F>
auto read_id_map(JsonIn& in, F&& read)
    -> Result<std::map<uint32_t, typename decltype(read(in))::value_type>> {
  using T = typename decltype(read(in))::value_type;
  if (in.kind() != Tok::Object) return std::unexpected(invalid_type(in, "a map"));
  std::map<uint32_t, T> out;
  Result<void> r = read_members(in, [&](std::string_view key, JsonIn& v) -> Result<void> {
    AV_TRY(uint32_t id, read_decimal_key(key));
    AV_TRY(auto value, read(v));
    out.insert_or_assign(id, std::move(value));
    return ok();
  });
  if (!r) return std::unexpected(std::move(r).error());
  return out;
}

// A map from texts to values.
template <class F>
auto read_string_map(JsonIn& in, F&& read)
    -> Result<std::map<std::string, typename decltype(read(in))::value_type>> {
  using T = typename decltype(read(in))::value_type;
  if (in.kind() != Tok::Object) return std::unexpected(invalid_type(in, "a map"));
  std::map<std::string, T> out;
  Result<void> r = read_members(in, [&](std::string_view key, JsonIn& v) -> Result<void> {
    AV_TRY(auto value, read(v));
    out.insert_or_assign(std::string(key), std::move(value));
    return ok();
  });
  if (!r) return std::unexpected(std::move(r).error());
  return out;
}

// A variant without data: its name as a string, or an object of exactly that one member
// with null; the index of the name in `names`.
Result<size_t> read_unit_variant(JsonIn& in, std::span<const std::string_view> names);

// The positional or named form of a record. `expected` is "struct Name"; `fields` the names
// in declaration order; `read_field(index, in)` reads one field's value. Unknown names are
// skipped, a repeated known name fails, and `required` names the fields that must appear.
template <class F>
Result<void> read_record(JsonIn& in, std::string_view expected,
                         std::span<const std::string_view> fields, uint64_t required,
                         F&& read_field) {
  if (in.kind() == Tok::Array) {
    uint32_t n = in.tok().len, end = in.tok().next;
    if (n < fields.size())
      return std::unexpected(invalid_length(
          n, std::string(expected) + " with " + std::to_string(fields.size()) + " elements"));
    if (n > fields.size()) return std::unexpected(invalid_length(n, "fewer elements in array"));
    in.enter();
    for (size_t k = 0; k < fields.size(); ++k) AV_CHECK(read_field(k, in));
    in.set_pos(end);
    return ok();
  }
  if (in.kind() != Tok::Object) return std::unexpected(invalid_type(in, expected));
  uint64_t seen = 0;
  AV_CHECK(read_members(in, [&](std::string_view key, JsonIn& v) -> Result<void> {
    for (size_t k = 0; k < fields.size(); ++k) {
      if (fields[k] != key) continue;
      if (seen & (uint64_t(1) << k)) return std::unexpected(duplicate_field(key));
      seen |= uint64_t(1) << k;
      return read_field(k, v);
    }
    v.skip();
    return ok();
  }));
  for (size_t k = 0; k < fields.size(); ++k)
    if ((required & (uint64_t(1) << k)) && !(seen & (uint64_t(1) << k)))
      return std::unexpected(missing_field(fields[k]));
  return ok();
}

}  // namespace avelin::api
