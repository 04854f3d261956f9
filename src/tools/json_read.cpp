/*
 * Parses a document twice, since a DOM object keeps one value per name: a streaming pass notes
 * repeated members and their paths, then json::parse builds the value, and scan_json returns both.
 * record_fields picks a record's values out of an object or an array as pointers into the parsed
 * value, which must therefore outlive them. json_text and json_texts check the type of a value and
 * copy its strings out.
 */
#include "tools/json_read.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <optional>
#include <set>

#include "base/text.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

// Follows the token stream with the path of the current value and the member names of
// every open object.
struct RepeatFinder {
  // basic_parser requires these four limits of its handler; the largest size_t means that no
  // length stops the scan.
  constexpr static size_t max_object_size = size_t(-1);
  constexpr static size_t max_array_size = size_t(-1);
  constexpr static size_t max_key_size = size_t(-1);
  constexpr static size_t max_string_size = size_t(-1);

  // One object or array that has begun and not yet ended; `keys` and `key` serve objects, `next`
  // serves arrays.
  struct Frame {
    bool object = false;
    std::set<std::string> keys;
    std::string key;    // the member being read
    size_t next = 0;    // the index of the next array element
  };
  // Outermost first, and empty while the root value starts.
  std::vector<Frame> open;
  std::string key;
  std::vector<RepeatedMember> repeated;

  // Called as each value starts: array elements are counted here.
  void value() {
    if (!open.empty() && !open.back().object) ++open.back().next;
  }
  JsonPath path() const {
    JsonPath p;
    // The innermost frame is left out, because the path leads to the object itself and not to a
    // member. In [{"a":1,"a":2}] the array's `next` is already 1 inside the object, so the step is
    // 1 - 1 = 0 and the path is [0].
    for (size_t i = 0; i + 1 < open.size(); ++i) {
      if (open[i].object)
        p.emplace_back(open[i].key);
      else
        p.emplace_back(open[i].next - 1);
    }
    return p;
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    // Counted before the push, so that the object is an element of the array around it.
    value();
    open.push_back(Frame{true, {}, {}, 0});
    return true;
  }
  bool on_object_end(size_t, json::error_code&) {
    open.pop_back();
    return true;
  }
  bool on_array_begin(json::error_code&) {
    value();
    open.push_back(Frame{false, {}, {}, 0});
    return true;
  }
  bool on_array_end(size_t, json::error_code&) {
    open.pop_back();
    return true;
  }
  // A key may arrive in pieces; they gather in `key` until on_key brings the last one.
  bool on_key_part(json::string_view s, size_t, json::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, size_t, json::error_code&) {
    key.append(s.data(), s.size());
    Frame& f = open.back();
    // Each repetition adds an entry, so a name used three times is listed twice.
    if (!f.keys.insert(key).second) repeated.push_back(RepeatedMember{path(), key});
    f.key = std::move(key);
    key.clear();
    return true;
  }
  bool on_string_part(json::string_view, size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, size_t, json::error_code&) {
    value();
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t, json::string_view, json::error_code&) {
    value();
    return true;
  }
  bool on_uint64(uint64_t, json::string_view, json::error_code&) {
    value();
    return true;
  }
  bool on_double(double, json::string_view, json::error_code&) {
    value();
    return true;
  }
  bool on_bool(bool, json::error_code&) {
    value();
    return true;
  }
  bool on_null(json::error_code&) {
    value();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

Result<JsonScan> scan_json(std::string_view text) {
  json::basic_parser<RepeatFinder> finder(json::parse_options{});
  json::error_code ec;
  finder.write_some(false, text.data(), text.size(), ec);
  if (ec) return fail("invalid JSON: " + ec.message());
  JsonScan scan;
  // This parse also refuses text left over after the first complete value, which the streaming
  // pass does not check.
  scan.value = json::parse(text, ec);
  if (ec) return fail("invalid JSON: " + ec.message());
  scan.repeated = std::move(finder.handler().repeated);
  return scan;
}

Result<std::vector<const json::value*>> record_fields(const json::value& v, std::string_view record,
                                                      std::span<const std::string_view> names,
                                                      size_t required) {
  std::vector<const json::value*> out(names.size(), nullptr);
  if (const auto* o = v.if_object()) {
    for (size_t i = 0; i < names.size(); ++i) {
      const json::value* m = o->if_contains(names[i]);
      // A null counts as missing only for an optional field; for a required one the pointer to the
      // null is handed on, and the caller's type check decides.
      if (m && !(m->is_null() && i >= required)) out[i] = m;
      if (!out[i] && i < required)
        return fail("missing field `" + std::string(names[i]) + "` of " + std::string(record));
    }
    return out;
  }
  if (const auto* a = v.if_array()) {
    // With three names of which two are required, [1,2] is accepted and leaves the third pointer
    // null, while [1] and [1,2,3,4] fail.
    if (a->size() < required || a->size() > names.size())
      return fail("invalid length " + std::to_string(a->size()) + ", expected " +
                  std::string(record) + " with " + std::to_string(names.size()) + " elements");
    for (size_t i = 0; i < a->size(); ++i)
      if (!((*a)[i].is_null() && i >= required)) out[i] = &(*a)[i];
    return out;
  }
  return fail("invalid type: expected " + std::string(record));
}

Result<std::string> json_text(const json::value& v) {
  if (!v.is_string()) return fail("invalid type: expected a string");
  return std::string(v.get_string());
}

Result<std::vector<std::string>> json_texts(const json::value& v) {
  if (!v.is_array()) return fail("invalid type: expected a sequence");
  std::vector<std::string> out;
  out.reserve(v.get_array().size());
  for (const auto& e : v.get_array()) {
    // The first element that is not a string fails the whole list.
    AV_TRY(auto s, json_text(e));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace avelin
