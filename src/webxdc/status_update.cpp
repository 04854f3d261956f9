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

#include "base/bytes8.hpp"
#include "base/text.hpp"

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

// Walks a stored record's text once, without building anything, to learn whether it is
// exactly what `serialize` writes for a record, and where its uid is. It takes only a plain
// part of that form: no space between tokens, integers of up to 18 digits, the two-letter
// escapes, valid UTF-8, no key twice in any object, nesting to 30 levels; at the top the
// known keys in their order, "payload" first, texts where texts belong, no null. Anything
// else, a double for one, is left to be read and written anew, which is always right.
class PlainRecordScan {
 public:
  explicit PlainRecordScan(std::string_view t, std::vector<std::string_view>& keys)
      : t_(t), keys_(keys) {
    keys_.clear();
  }

  bool scan() {
    static constexpr std::string_view kOrder[] = {"\"payload\"", "\"info\"", "\"href\"",
                                                  "\"document\"", "\"summary\"", "\"uid\"",
                                                  "\"notify\""};
    if (!eat('{')) return false;
    int field = -1;
    do {
      const size_t comma = i_ - 1;
      const size_t key_at = i_;
      if (!string()) return false;
      const std::string_view key = t_.substr(key_at, i_ - key_at);
      const int k = int(std::find(std::begin(kOrder), std::end(kOrder), key) - std::begin(kOrder));
      if (k == 7 || k <= field || (field < 0 && k != 0) || !eat(':')) return false;
      field = k;
      if (k == 0) {
        if (!value(1)) return false;
      } else if (k < 6) {
        if (!string()) return false;
        if (k == 5) {
          has_uid = true;
          uid_begin = comma;
          uid_end = i_;
        }
      } else if (at(i_) != '{' || !object(1, true)) {
        return false;
      }
    } while (eat(','));
    return eat('}') && i_ == t_.size();
  }

  bool has_uid = false;
  size_t uid_begin = 0, uid_end = 0;  // the comma before "uid" to the end of its value

 private:
  bool eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  unsigned char at(size_t i) const { return i < t_.size() ? static_cast<unsigned char>(t_[i]) : 0; }

  // The bytes among the 8 at i that end a run of plain text (a quote, a backslash, a
  // control, and non-ASCII unless `high_plain`), each as its high bit.
  uint64_t stops8(size_t i, bool high_plain) const {
    const uint64_t v = bytes8::load(t_.data() + i);
    return (high_plain ? 0 : bytes8::high(v)) | bytes8::equal(v, '"') | bytes8::equal(v, '\\') |
           bytes8::below(v, 0x20);
  }

  // Most texts are plain ASCII to their closing quote: that walk is kept small enough to be
  // inlined at each use, and anything else goes on in `string_rest`.
  bool string() {
    if (!eat('"')) return false;
    const size_t from = i_;
    while (i_ + 8 <= t_.size()) {
      if (const uint64_t stops = stops8(i_, false)) {
        i_ += bytes8::first_marked(stops);
        if (t_[i_] == '"') {
          ++i_;
          return true;
        }
        break;
      }
      i_ += 8;
    }
    return string_rest(from);
  }

  // The rest of a text from i_, the bytes before it plain ASCII.
  [[gnu::noinline]] bool string_rest(size_t from) {
    bool non_ascii = false;  // then checked as UTF-8 as a whole at the end
    while (i_ < t_.size()) {
      // Eight bytes a step, to the first that is not plain text.
      while (i_ + 8 <= t_.size()) {
        if (const uint64_t stops = stops8(i_, non_ascii)) {
          i_ += bytes8::first_marked(stops);
          break;
        }
        i_ += 8;
      }
      const unsigned char c = at(i_);
      if (c == '"') {
        ++i_;
        return !non_ascii || text::is_valid_utf8(t_.substr(from, i_ - 1 - from));
      }
      if (c == '\\') {
        const unsigned char e = at(i_ + 1);
        if (e != '"' && e != '\\' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
          return false;
        i_ += 2;
      } else if (c < 0x20) {
        return false;
      } else {
        non_ascii |= c >= 0x80;
        ++i_;
      }
    }
    return false;
  }

  bool number() {
    const size_t from = i_;
    eat('-');
    if (at(i_) == '0') {
      ++i_;
      if (i_ - from == 2) return false;  // "-0" is written "0"
    } else if (at(i_) >= '1' && at(i_) <= '9') {
      while (at(i_) >= '0' && at(i_) <= '9') ++i_;
    } else {
      return false;
    }
    const unsigned char next = at(i_);
    return next != '.' && next != 'e' && next != 'E' && !(next >= '0' && next <= '9') &&
           i_ - from <= 18;
  }

  bool word(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool value(int depth) {
    switch (at(i_)) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  // At '{'; with `texts`, every value must be a text.
  bool object(int depth, bool texts = false) {
    if (depth > 30) return false;
    ++i_;
    if (eat('}')) return true;
    const size_t from = keys_.size();
    do {
      const size_t key_at = i_;
      if (!string() || !eat(':')) return false;
      keys_.push_back(t_.substr(key_at, i_ - 1 - key_at));
      if (!(texts ? string() : value(depth))) return false;
    } while (eat(','));
    if (!eat('}')) return false;
    // Keys are compared as written: written the one way serialize writes them, equal texts
    // are equal keys.
    const auto first = keys_.begin() + std::ptrdiff_t(from);
    bool unique = true;
    if (keys_.end() - first <= 8) {  // the usual few keys: each against those before it
      for (auto k = first; k != keys_.end() && unique; ++k)
        for (auto j = first; j != k && unique; ++j) unique = *j != *k;
    } else {
      std::sort(first, keys_.end());
      unique = std::adjacent_find(first, keys_.end()) == keys_.end();
    }
    keys_.resize(from);
    return unique;
  }

  bool array(int depth) {
    if (depth > 30) return false;
    ++i_;
    if (eat(']')) return true;
    do {
      if (!value(depth)) return false;
    } while (eat(','));
    return eat(']');
  }

  std::string_view t_;
  size_t i_ = 0;
  std::vector<std::string_view>& keys_;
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
  // The keys' list is kept per thread, so that a reader going through many records
  // allocates once.
  thread_local std::vector<std::string_view> keys;
  PlainRecordScan scan(stored, keys);
  if (!scan.scan()) return false;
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
