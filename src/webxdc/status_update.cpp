#include "webxdc/status_update.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>


namespace avelin {

namespace json = boost::json;

namespace {

// One pass builds the value and refuses what the library's reader lets through: a key
// repeated in a record (or in the file's object), where the reader keeps the last silently,
// and imprecise doubles: the reader's fast conversion may be off by one unit in the last
// place, which would make a number drift each time a record is read and written again.
struct Builder {
  struct Frame {
    bool checked = false;
    bool object = false;
    std::string key;
    std::vector<std::string> keys;
  };
  bool file = false;
  json::value_stack st;
  std::vector<Frame> stack;
  std::string pending;
  std::string repeated;
  bool out_of_range = false;

  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(json::error_code&) {
    st.reset();
    return true;
  }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) {
    stack.push_back({});
    return true;
  }
  bool on_array_end(std::size_t n, json::error_code&) {
    stack.pop_back();
    st.push_array(n);
    return true;
  }
  bool on_object_begin(json::error_code&) {
    Frame f;
    f.object = true;
    f.checked = stack.empty() || (file && stack.size() == 2 && stack[0].key == "updates" &&
                                  !stack[1].object);
    stack.push_back(std::move(f));
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    stack.pop_back();
    st.push_object(n);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    pending.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    pending.append(s.data(), s.size());
    Frame& f = stack.back();
    if (f.checked) {
      if (std::find(f.keys.begin(), f.keys.end(), pending) != f.keys.end()) {
        repeated = pending;
        ec = json::error::syntax;
        return false;
      }
      f.keys.push_back(pending);
    }
    f.key = std::move(pending);
    pending.clear();
    st.push_key(s);
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t v, json::string_view, json::error_code&) {
    st.push_int64(v);
    return true;
  }
  bool on_uint64(uint64_t v, json::string_view, json::error_code&) {
    st.push_uint64(v);
    return true;
  }
  bool on_double(double v, json::string_view text, json::error_code& ec) {
    double exact = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), exact);
    if (err == std::errc() && end == text.data() + text.size()) v = exact;
    // Beyond the doubles: the library would write it back as a text no reader takes.
    if (!std::isfinite(v)) {
      out_of_range = true;
      ec = json::error::exponent_overflow;
      return false;
    }
    st.push_double(v);
    return true;
  }
  bool on_bool(bool v, json::error_code&) {
    st.push_bool(v);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

Result<json::value> parse_checked(std::string_view text, bool file) {
  json::basic_parser<Builder> p(json::parse_options{});
  p.handler().file = file;
  json::error_code ec;
  const size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!p.handler().repeated.empty()) return fail("duplicate field `" + p.handler().repeated + "`");
  if (p.handler().out_of_range) return fail("invalid JSON: a number out of range");
  if (ec) return fail("invalid JSON: " + ec.message());
  if (n != text.size()) return fail("invalid JSON: extra data");
  return p.handler().st.release();
}

Result<std::optional<std::string>> opt_text(const json::value* v, std::string_view field) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail("invalid type for field `" + std::string(field) + "`, expected a string");
  return std::optional<std::string>(std::string(v->as_string()));
}

using Notify = std::vector<std::pair<std::string, std::string>>;
Result<std::optional<Notify>> opt_notify(const json::value* v) {
  if (!v || v->is_null()) return std::optional<Notify>();
  if (!v->is_object()) return fail("invalid type for field `notify`, expected a map");
  Notify out;
  for (const auto& kv : v->as_object()) {
    if (!kv.value().is_string())
      return fail("invalid type for a value of field `notify`, expected a string");
    out.emplace_back(std::string(kv.key()), std::string(kv.value().as_string()));
  }
  return std::optional<Notify>(std::move(out));
}

void append_string(std::string& out, std::string_view s) {
  out += json::serialize(json::string_view(s.data(), s.size()));
}

// Follows a stored record through the reader without building it, to learn whether its text
// is exactly what `serialize` writes for it and where its uid is. Refuses (an error, which
// only ends the scan) at the first sign that writing the record anew would differ: space
// between tokens, an escape written another way, a number written another way, a key
// repeated in any object, a null, an unknown key or keys out of order at the top, or a value
// of the wrong type. The text's length is tallied as `serialize` would write each token;
// equal to the stored length, every token was written the shortest way, so as serialize
// writes it.
struct CanonicalScan {
  enum class Kind { Object, Array, String, Scalar };
  struct Frame {
    bool object = false;
    size_t count = 0;
    size_t keys_from = 0;
  };
  std::vector<Frame> stack;
  std::vector<std::string> keys;  // the keys of the open objects
  std::string key;
  std::string number;
  size_t pos = 0;  // the length of the text as serialize writes it, so far
  size_t key_begin = 0;
  bool in_key = false;
  bool in_string = false;
  int field = -1;  // the top-level field whose value is being read
  size_t uid_begin = 0, uid_end = 0;
  bool has_uid = false;

  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // For the next text, keeping what was allocated.
  void reset() {
    stack.clear();
    keys.clear();
    number.clear();
    pos = key_begin = uid_begin = uid_end = 0;
    in_key = in_string = has_uid = false;
    field = -1;
  }
  static bool refuse(json::error_code& ec) {
    ec = json::error::syntax;
    return false;
  }
  bool begin_value(Kind k, json::error_code& ec) {
    if (stack.empty()) return k == Kind::Object || refuse(ec);
    Frame& f = stack.back();
    if (!f.object) pos += f.count++ ? 1 : 0;
    if (stack.size() == 1) {
      if (field >= 1 && field <= 5 && k != Kind::String) return refuse(ec);
      if (field == 6 && k != Kind::Object) return refuse(ec);
    } else if (stack.size() == 2 && field == 6 && k != Kind::String) {
      return refuse(ec);
    }
    return true;
  }
  // The written length of string content, or false for a control character that serialize
  // writes as \u00XX, where the stored text may differ in the letters' case alone.
  static bool add_escaped(size_t& pos, json::string_view s) {
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        pos += 2;
      } else if (c < 0x20) {
        if (c != '\b' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
        pos += 2;
      } else {
        pos += 1;
      }
    }
    return true;
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code& ec) {
    if (!begin_value(Kind::Object, ec)) return false;
    ++pos;
    stack.push_back({true, 0, keys.size()});
    return true;
  }
  bool on_object_end(std::size_t, json::error_code& ec) {
    const size_t from = stack.back().keys_from;
    std::sort(keys.begin() + from, keys.end());
    if (std::adjacent_find(keys.begin() + from, keys.end()) != keys.end()) return refuse(ec);
    keys.resize(from);
    stack.pop_back();
    ++pos;
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (!begin_value(Kind::Array, ec)) return false;
    ++pos;
    stack.push_back({false, 0, keys.size()});
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    stack.pop_back();
    ++pos;
    return true;
  }
  void begin_key() {
    key_begin = pos;
    pos += stack.back().count++ ? 2 : 1;  // the comma and the opening quote
    key.clear();
    in_key = true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code& ec) {
    if (!in_key) begin_key();
    key.append(s.data(), s.size());
    return add_escaped(pos, s) || refuse(ec);
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    if (!on_key_part(s, 0, ec)) return false;
    pos += 2;  // the closing quote and the colon
    in_key = false;
    if (stack.size() == 1) {
      static constexpr std::string_view kOrder[] = {"payload", "info", "href", "document",
                                                    "summary", "uid", "notify"};
      const int i = int(std::find(std::begin(kOrder), std::end(kOrder), key) - std::begin(kOrder));
      if (i == 7 || i <= field || (field < 0 && i != 0)) return refuse(ec);
      field = i;
      if (i == 5) {
        has_uid = true;
        uid_begin = key_begin;
      }
    }
    keys.push_back(std::move(key));
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
    if (!in_string) {
      if (!begin_value(Kind::String, ec)) return false;
      ++pos;
      in_string = true;
    }
    return add_escaped(pos, s) || refuse(ec);
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (!on_string_part(s, 0, ec)) return false;
    ++pos;
    in_string = false;
    if (stack.size() == 1 && field == 5) uid_end = pos;
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool number_is(std::string_view written, json::error_code& ec) {
    if (!begin_value(Kind::Scalar, ec)) return false;
    if (number != written) return refuse(ec);
    pos += number.size();
    number.clear();
    return true;
  }
  template <class T>
  bool integer(T v, json::string_view s, json::error_code& ec) {
    number.append(s.data(), s.size());
    char buf[24];
    auto [end, err] = std::to_chars(buf, buf + sizeof buf, v);
    return number_is(std::string_view(buf, size_t(end - buf)), ec);
  }
  bool on_int64(int64_t v, json::string_view s, json::error_code& ec) { return integer(v, s, ec); }
  bool on_uint64(uint64_t v, json::string_view s, json::error_code& ec) { return integer(v, s, ec); }
  bool on_double(double, json::string_view s, json::error_code& ec) {
    number.append(s.data(), s.size());
    // As the record's reader takes it: exactly.
    double exact = 0;
    auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), exact);
    if (err != std::errc() || end != number.data() + number.size() || !std::isfinite(exact))
      return refuse(ec);
    return number_is(json::serialize(json::value(exact)), ec);
  }
  bool on_bool(bool v, json::error_code& ec) {
    if (!begin_value(Kind::Scalar, ec)) return false;
    pos += v ? 4 : 5;
    return true;
  }
  bool on_null(json::error_code& ec) {
    if (!begin_value(Kind::Scalar, ec)) return false;
    pos += 4;
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

Result<StatusUpdateItem> StatusUpdateItem::from_value(const json::value& v) {
  static constexpr std::string_view kFields[] = {"payload", "info", "href", "document",
                                                 "summary", "uid", "notify"};
  const json::value* slot[7] = {};
  bool has_payload = false;
  if (v.is_object()) {
    const auto& o = v.as_object();
    for (size_t i = 0; i < 7; ++i) {
      auto it = o.find(json::string_view(kFields[i].data(), kFields[i].size()));
      if (it != o.end()) slot[i] = &it->value();
    }
    has_payload = slot[0] != nullptr;
  } else if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 7) return fail("invalid length " + std::to_string(a.size()) + ", expected 7 values");
    for (size_t i = 0; i < 7; ++i) slot[i] = &a[i];
    has_payload = true;
  } else {
    return fail("invalid type, expected a status update object");
  }
  if (!has_payload) return fail("missing field `payload`");
  StatusUpdateItem item;
  item.payload = *slot[0];
  AV_TRY(item.info, opt_text(slot[1], "info"));
  AV_TRY(item.href, opt_text(slot[2], "href"));
  AV_TRY(item.document, opt_text(slot[3], "document"));
  AV_TRY(item.summary, opt_text(slot[4], "summary"));
  AV_TRY(item.uid, opt_text(slot[5], "uid"));
  AV_TRY(item.notify, opt_notify(slot[6]));
  return item;
}

Result<StatusUpdateItem> StatusUpdateItem::deserialize(std::string_view text) {
  AV_TRY(auto v, parse_checked(text, false));
  return from_value(v);
}

void StatusUpdateItem::serialize_open(std::string& out) const {
  out += "{\"payload\":";
  out += json::serialize(payload);
  auto field = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    out += ",\"";
    out += key;
    out += "\":";
    append_string(out, *v);
  };
  field("info", info);
  field("href", href);
  field("document", document);
  field("summary", summary);
  field("uid", uid);
  if (notify) {
    out += ",\"notify\":{";
    bool first = true;
    for (const auto& [k, t] : *notify) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      append_string(out, t);
    }
    out += '}';
  }
}

std::string StatusUpdateItem::serialize() const {
  std::string out;
  serialize_open(out);
  out += '}';
  return out;
}

bool append_stored_open_without_uid(std::string& out, std::string_view stored) {
  // One per thread, so that a reader going through many records allocates once.
  thread_local json::basic_parser<CanonicalScan> p(json::parse_options{});
  p.reset();
  p.handler().reset();
  json::error_code ec;
  const size_t n = p.write_some(false, stored.data(), stored.size(), ec);
  const CanonicalScan& scan = p.handler();
  if (ec || n != stored.size() || scan.pos != stored.size() || scan.field < 0) return false;
  const std::string_view open = stored.substr(0, stored.size() - 1);  // without the last '}'
  if (!scan.has_uid) {
    out += open;
    return true;
  }
  out += open.substr(0, scan.uid_begin);
  out += open.substr(scan.uid_end);
  return true;
}

Result<std::vector<StatusUpdateItem>> parse_status_updates(std::string_view text) {
  AV_TRY(auto v, parse_checked(text, true));
  if (!v.is_object()) return fail("invalid type, expected an object with `updates`");
  const auto& o = v.as_object();
  auto it = o.find("updates");
  if (it == o.end()) return fail("missing field `updates`");
  if (!it->value().is_array()) return fail("invalid type for field `updates`, expected a sequence");
  std::vector<StatusUpdateItem> out;
  out.reserve(it->value().as_array().size());
  for (const auto& e : it->value().as_array()) {
    AV_TRY(auto item, StatusUpdateItem::from_value(e));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace avelin
