/*
 * Parses JSON text into a flat tape of tokens and reads typed values off it. The parser calls a
 * handler that appends a token for each value and key, and the bytes of strings to one shared
 * buffer; the `next` of a token tells where to go on, so a reader can step over a whole container
 * at once. The read functions take the value under the cursor of a JsonIn and move past it when
 * they succeed. The error texts describe the token under the cursor, so they must be built before
 * it moves.
 */
#include "api/types/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/json/basic_parser_impl.hpp>

namespace avelin::api {

namespace {

// Builds the tape while the parser runs: one token per value, containers patched at their end.
struct TapeHandler {
  // Token lengths are stored through a cast to uint32_t; a higher limit in any of these four would
  // let a length be cut short.
  static constexpr size_t max_object_size = std::numeric_limits<uint32_t>::max();
  static constexpr size_t max_array_size = std::numeric_limits<uint32_t>::max();
  static constexpr size_t max_key_size = std::numeric_limits<uint32_t>::max();
  static constexpr size_t max_string_size = std::numeric_limits<uint32_t>::max();

  // Must be set before the parser runs, as each value and key event writes through it.
  JsonTape* tape = nullptr;
  // Holds indexes and not pointers, because the token vector moves its elements when it grows. The
  // innermost container is at the back.
  std::vector<uint32_t> open;  // containers not yet closed
  size_t str_start = 0;
  bool in_str = false;
  std::string number;  // the parts of a number split over several writes

  // Sets `next` to the index right after this token, which is final for scalars and keys and
  // provisional for containers. The reference holds only until the next push.
  Token& push(Tok k) {
    tape->tokens.emplace_back();
    Token& t = tape->tokens.back();
    t.kind = k;
    t.next = static_cast<uint32_t>(tape->tokens.size());
    return t;
  }
  // A long string may arrive in several pieces. The first one notes where the string begins in the
  // shared buffer, and the later ones just append.
  void part(boost::json::string_view s) {
    if (!in_str) {
      str_start = tape->text.size();
      in_str = true;
    }
    tape->text.append(s.data(), s.size());
  }
  // Closes the string begun by part(): its length is whatever the buffer has gained since
  // str_start. Clearing in_str lets the next string note its own start.
  void finish(Tok k) {
    Token& t = push(k);
    t.off = in_str ? str_start : tape->text.size();
    t.len = static_cast<uint32_t>(tape->text.size() - t.off);
    in_str = false;
  }
  // Patches the container now that its extent is known. For {"a":[1,2]} the tape is Object, Key,
  // Array, Int, Int: the array at 2 gets len 2 and next 5, the object at 0 gets len 1 and next 5.
  bool close(size_t n) {
    uint32_t at = open.back();
    open.pop_back();
    Token& t = tape->tokens[at];
    t.len = static_cast<uint32_t>(n);
    t.next = static_cast<uint32_t>(tape->tokens.size());
    return true;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) {
    // The size before the push is the index that the new token will get, so this has to come
    // first.
    open.push_back(static_cast<uint32_t>(tape->tokens.size()));
    push(Tok::Array);
    return true;
  }
  bool on_array_end(std::size_t n, boost::system::error_code&) { return close(n); }
  bool on_object_begin(boost::system::error_code&) {
    open.push_back(static_cast<uint32_t>(tape->tokens.size()));
    push(Tok::Object);
    return true;
  }
  bool on_object_end(std::size_t n, boost::system::error_code&) { return close(n); }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part(s);
    finish(Tok::String);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    part(s);
    // A key is not a value of its own: it points at the token after it, its value.
    finish(Tok::Key);
    return true;
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  // The parser has the whole value already, so pieces kept by on_number_part are dropped; left in
  // place they would end up in front of the next decimal.
  bool on_int64(int64_t v, boost::json::string_view, boost::system::error_code&) {
    number.clear();
    push(Tok::Int).i = v;
    return true;
  }
  // Comes only for numbers above the int64_t range; 200 arrives as Int, 18446744073709551615 as
  // Uint.
  bool on_uint64(uint64_t v, boost::json::string_view, boost::system::error_code&) {
    number.clear();
    push(Tok::Uint).u = v;
    return true;
  }
  bool on_double(double v, boost::json::string_view s, boost::system::error_code&) {
    // Boost.JSON 1.81 reads some decimals a few units in the last place off, so that a number
    // written back in its shortest form would read as another one: read the text exactly.
    number.append(s.data(), s.size());
    double exact = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), exact);
    // The exact value is taken only if the whole text was used and fits a double; otherwise the
    // parser's own value stands.
    if (r.ec == std::errc() && r.ptr == number.data() + number.size()) v = exact;
    number.clear();
    push(Tok::Double).d = v;
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    push(b ? Tok::True : Tok::False);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    push(Tok::Null);
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

std::string line_column(std::string_view text, size_t at) {
  size_t line = 1, col = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(col);
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::array<char, 32> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  std::string s(buf.data(), r.ptr);
  // The shortest form of 1.0 is "1", which would look like an integer in an error text, so it
  // becomes "1.0"; 1e+30 is left alone.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The text of a string as it appears in an error: quoted, with quotes and backslashes escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string backquoted(std::string_view s) { return "`" + std::string(s) + "`"; }

// An integer token in the range [lo, hi]; `what` is the expectation ("u32").
template <class T>
Result<T> read_int(JsonIn& in, std::string_view what) {
  // A number of the right kind but out of range is an invalid value, as 256 or -1 for a u8; a
  // decimal such as 3.0 is an invalid type. The cursor stays on the token in either case.
  const Token& t = in.tok();
  if (t.kind == Tok::Int) {
    int64_t v = t.i;
    if constexpr (std::is_signed_v<T>) {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return std::unexpected(invalid_value(in, what));
    } else {
      // The sign is checked first, since the cast would turn -1 into a huge positive number.
      if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max())
        return std::unexpected(invalid_value(in, what));
    }
    in.skip();
    return static_cast<T>(v);
  }
  if (t.kind == Tok::Uint) {
    // Passes only for a 64-bit unsigned target, as Uint tokens lie above the range of every other
    // type read here.
    if (t.u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(in, what));
    in.skip();
    return static_cast<T>(t.u);
  }
  return std::unexpected(invalid_type(in, what));
}

}  // namespace

Error request_too_large(uint64_t bytes) {
  return Error("JSON text of " + std::to_string(bytes) + " bytes is larger than the limit of " +
               std::to_string(kMaxRequestBytes) + " bytes");
}

Result<void> parse_json(std::string_view text, JsonTape& tape) {
  // Clearing keeps the storage of the tokens, so one tape can serve many requests without
  // allocating anew.
  tape.tokens.clear();
  tape.text.clear();
  if (text.size() > kMaxRequestBytes) return fail(request_too_large(text.size()));
  boost::json::parse_options opts;
  opts.max_depth = kMaxJsonDepth;
  boost::json::basic_parser<TapeHandler> p(opts);
  p.handler().tape = &tape;
  boost::system::error_code ec;
  // The first argument says that no more text follows, so an unfinished document is an error and
  // not a wait for more.
  size_t used = p.write_some(false, text.data(), text.size(), ec);
  // The parser stops after one complete document; anything but whitespace behind it, as in "{} x",
  // is refused here.
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    // Drops the tokens read up to the error, so the caller never sees part of a document, with
    // containers whose ends were not patched.
    tape.tokens.clear();
    tape.text.clear();
    if (ec == boost::json::error::too_deep)
      return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels at " +
                  line_column(text, used));
    return fail(ec.message() + " at " + line_column(text, used));
  }
  return ok();
}

Result<JsonTape> parse_json(std::string_view text) {
  JsonTape tape;
  AV_CHECK(parse_json(text, tape));
  return tape;
}

// Serves the error texts alone. Containers are named without their content, but strings are quoted
// in full.
std::string JsonIn::describe() const {
  const Token& t = tok();
  switch (t.kind) {
    case Tok::Null: return "null";
    case Tok::True: return "boolean `true`";
    case Tok::False: return "boolean `false`";
    case Tok::Int: return "integer `" + std::to_string(t.i) + "`";
    case Tok::Uint: return "integer `" + std::to_string(t.u) + "`";
    case Tok::Double: return "floating point `" + float_text(t.d) + "`";
    case Tok::String:
    case Tok::Key: return "string " + quoted(str());
    case Tok::Array: return "sequence";
    case Tok::Object: return "map";
  }
  return "value";
}

Error invalid_type(const JsonIn& found, std::string_view expected) {
  return Error("invalid type: " + found.describe() + ", expected " + std::string(expected));
}
Error invalid_value(const JsonIn& found, std::string_view expected) {
  return Error("invalid value: " + found.describe() + ", expected " + std::string(expected));
}
Error invalid_length(size_t n, std::string_view expected) {
  return Error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
// One name reads "expected `A`", several read "expected one of: `A`, `B`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string text = "unknown variant " + backquoted(name) + ", expected ";
  if (names.empty()) return Error(text + "no variants");
  text += names.size() == 1 ? "" : "one of: ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += backquoted(names[i]);
  }
  return Error(std::move(text));
}
Error missing_field(std::string_view name) { return Error("missing field " + backquoted(name)); }
Error duplicate_field(std::string_view name) {
  return Error("duplicate field " + backquoted(name));
}

Result<uint8_t> read_u8(JsonIn& in) { return read_int<uint8_t>(in, "u8"); }
Result<uint16_t> read_u16(JsonIn& in) { return read_int<uint16_t>(in, "u16"); }
Result<uint32_t> read_u32(JsonIn& in) { return read_int<uint32_t>(in, "u32"); }
Result<uint64_t> read_u64(JsonIn& in) { return read_int<uint64_t>(in, "u64"); }
Result<int32_t> read_i32(JsonIn& in) { return read_int<int32_t>(in, "i32"); }
Result<int64_t> read_i64(JsonIn& in) { return read_int<int64_t>(in, "i64"); }

// Integers are accepted too, so 1 reads as 1.0. Above 2^53 they are rounded: 9007199254740993
// becomes 9007199254740992.
Result<double> read_f64(JsonIn& in) {
  const Token& t = in.tok();
  double v = 0;
  switch (t.kind) {
    case Tok::Int: v = static_cast<double>(t.i); break;
    case Tok::Uint: v = static_cast<double>(t.u); break;
    case Tok::Double: v = t.d; break;
    default: return std::unexpected(invalid_type(in, "f64"));
  }
  in.skip();
  return v;
}

Result<bool> read_bool(JsonIn& in) {
  // Kept in a local, as the answer is needed after the cursor has moved on.
  Tok k = in.kind();
  if (k != Tok::True && k != Tok::False) return std::unexpected(invalid_type(in, "a boolean"));
  in.skip();
  return k == Tok::True;
}

Result<std::string> read_string(JsonIn& in) {
  if (in.kind() != Tok::String) return std::unexpected(invalid_type(in, "a string"));
  std::string s(in.str());
  in.skip();
  return s;
}

// Copies the value under the cursor, with all it contains, into a Boost.JSON value that no longer
// depends on the tape. The containers return from inside the switch; only scalars reach the skip
// at the end.
Result<boost::json::value> read_value(JsonIn& in) {
  const Token& t = in.tok();
  boost::json::value v;
  switch (t.kind) {
    case Tok::Null: break;
    case Tok::True: v = true; break;
    case Tok::False: v = false; break;
    case Tok::Int: v = t.i; break;
    case Tok::Uint: v = t.u; break;
    case Tok::Double: v = t.d; break;
    case Tok::String:
    case Tok::Key: v = boost::json::string(in.str()); break;
    case Tok::Array: {
      // Depth is bounded by the parser's limit, so recursion stays shallow.
      uint32_t n = t.len, end = t.next;
      boost::json::array a;
      a.reserve(n);
      in.enter();
      for (uint32_t k = 0; k < n; ++k) {
        AV_TRY(auto e, read_value(in));
        a.push_back(std::move(e));
      }
      in.set_pos(end);
      return boost::json::value(std::move(a));
    }
    case Tok::Object: {
      boost::json::object o;
      o.reserve(t.len);
      AV_CHECK(read_members(in, [&](std::string_view key, JsonIn& m) -> Result<void> {
        AV_TRY(auto e, read_value(m));
        // A repeated key does not fail here: the last one wins, so {"a":1,"a":2} gives 2.
        o.insert_or_assign(key, std::move(e));
        return ok();
      }));
      return boost::json::value(std::move(o));
    }
  }
  in.skip();
  return v;
}

// Takes an array of numbers, not a string; an element outside 0 to 255 fails in read_u8.
Result<std::vector<uint8_t>> read_bytes(JsonIn& in) { return read_list(in, read_u8); }

// For maps keyed by number, whose keys are strings in JSON. Only the canonical spelling passes, so
// that two keys cannot mean the same number: "0" and "42" do, while "", "007", "+5" and "-1" do
// not.
Result<uint32_t> read_decimal_key(std::string_view key) {
  uint32_t v = 0;
  bool digits = !key.empty() && (key.size() == 1 || key[0] != '0');
  for (char c : key) digits = digits && c >= '0' && c <= '9';
  // Catches what the digit test cannot: 4294967296 is all digits but does not fit 32 bits.
  auto r = std::from_chars(key.data(), key.data() + key.size(), v);
  if (!digits || r.ec != std::errc() || r.ptr != key.data() + key.size())
    return fail("invalid type: string " + quoted(key) + ", expected u32");
  return v;
}

// Takes "Name" or {"Name": null} and gives the position of the name in `names`, which callers cast
// to an enum. The comparison is exact, case included.
Result<size_t> read_unit_variant(JsonIn& in, std::span<const std::string_view> names) {
  auto index_of = [&](std::string_view name) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(unknown_variant(name, names));
  };
  if (in.kind() == Tok::String) {
    AV_TRY(size_t i, index_of(in.str()));
    in.skip();
    return i;
  }
  if (in.kind() == Tok::Object) {
    if (in.tok().len != 1) return std::unexpected(invalid_value(in, "map with a single key"));
    uint32_t end = in.tok().next;
    // The first enter() steps onto the key, the second onto its value, which must be null as such
    // a variant carries no data.
    in.enter();
    AV_TRY(size_t i, index_of(in.str()));
    in.enter();
    if (!in.is_null()) return std::unexpected(invalid_type(in, "unit variant"));
    in.set_pos(end);
    return i;
  }
  return std::unexpected(invalid_type(in, "string or map"));
}

}  // namespace avelin::api
