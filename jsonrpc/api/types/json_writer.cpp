/*
 * Turns a boost::json value tree into JSON text appended to a caller's string, and makes and
 * recognises results that already are text. One recursive template does the walk for both public
 * writers; its flag decides only whether the members of an object are sorted first, so arrays,
 * numbers and strings come out alike in both. Runs of integers in an array leave the recursion for
 * a faster path that writes straight into the string's buffer. A prewritten text is recognised by
 * the memory resource that its string was allocated from, so no flag has to travel beside the
 * value.
 */
#include "api/types/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <new>

namespace avelin::api {

namespace {

// Appends whole stretches that need no escaping and breaks off only at a quote, a backslash or a
// byte below 0x20. Bytes from 0x7f up pass unchanged, so the output is valid JSON only if the
// input is valid UTF-8.
void write_string(std::string_view s, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending stretch that needs no escaping
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

template <class N>
void write_number(N n, std::string& out) {
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of room
  // here and its error code is not looked at.
  std::array<char, 32> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), r.ptr);
}

// Ids and counts fit 32 bits: their digits are counted by comparisons and written two at a
// time from a table (a list of 100,000 ids in some 15 % less time than through to_chars).
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
// Fills the digits from the back and returns the position after the last one; w needs room for 10
// characters and no terminator is written. 12345 has len 5: "45" goes to w[3..4] and leaves 123,
// "23" goes to w[1..2] and leaves 1, and the last branch puts '1' in w[0]. Zero counts as one
// digit, so it gives "0".
char* write_u32(char* w, uint32_t n) {
  const int len = n < 10          ? 1
                  : n < 100       ? 2
                  : n < 1000      ? 3
                  : n < 10000     ? 4
                  : n < 100000    ? 5
                  : n < 1000000   ? 6
                  : n < 10000000  ? 7
                  : n < 100000000 ? 8
                  : n < 1000000000 ? 9
                                   : 10;
  char* p = w + len;
  while (n >= 100) {
    const uint32_t r = n % 100;
    n /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * r, 2);
  }
  if (n >= 10) std::memcpy(p - 2, kDigitPairs + 2 * n, 2);
  else p[-1] = char('0' + n);
  return w + len;
}

// v must hold an int64 or a uint64, which the scan in write_value ensures. Either kind takes the
// short path when it fits 32 bits; -5 or 4294967296 goes through to_chars.
char* write_integer(char* w, char* end, const boost::json::value& v) {
  if (v.is_int64()) {
    const int64_t n = v.get_int64();
    if (n >= 0 && n <= int64_t(UINT32_MAX)) return write_u32(w, uint32_t(n));
    return std::to_chars(w, end, n).ptr;
  }
  const uint64_t n = v.get_uint64();
  if (n <= UINT32_MAX) return write_u32(w, uint32_t(n));
  return std::to_chars(w, end, n).ptr;
}

// A run of whole numbers (a list of ids runs to 100,000 of them), written in place in
// steps of up to kRun: one capacity check per step instead of one per number. Each takes at
// most 20 characters and its comma.
constexpr size_t kRun = 1024;
void write_integers(const boost::json::value* v, size_t n, bool comma_first, std::string& out) {
  for (size_t done = 0; done < n;) {
    const size_t step = std::min(kRun, n - done);
    const size_t at = out.size();
    // Asks for the worst case, 21 bytes per number or 21,504 for a full step, and the callback
    // returns the length really used, to which the string is then cut. The first `at` bytes are
    // kept.
    out.resize_and_overwrite(at + step * 21, [&](char* p, size_t size) {
      char* w = p + at;
      char* end = p + size;
      for (size_t k = done; k < done + step; ++k) {
        // k counts from the start of the run, not of the step, so a second step also begins with a
        // comma. comma_first covers a run that starts in the middle of an array.
        if (k > 0 || comma_first) *w++ = ',';
        w = write_integer(w, end, v[k]);
      }
      return size_t(w - p);
    });
    done += step;
  }
}

void write_double(double d, std::string& out) {
  // JSON has no form for these; null is what a reader can take.
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  std::array<char, 32> buf;
  // Gives the shortest digits that read back as the same double: 3.0 comes out as "3" and gets
  // ".0" below, while 1e300 comes out as "1e+300" and stays as it is.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  std::string_view s(buf.data(), r.ptr - buf.data());
  out.append(s);
  // Keep a whole double recognisable as one.
  if (s.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

bool key_less(const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
  // std::string_view compares like memcmp: byte order, upper case before lower case.
  return a->key() < b->key();
}

// The mark of a prewritten text: its string lives in this resource, which no other value uses.
struct PrewrittenResource final : boost::json::memory_resource {
  void* do_allocate(size_t n, size_t align) override {
    return ::operator new(n, std::align_val_t(align));
  }
  // Memory from the aligned operator new must go back through the aligned delete.
  void do_deallocate(void* p, size_t, size_t align) override { ::operator delete(p, std::align_val_t(align)); }
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }
};
// A storage_ptr made from a plain pointer does not own its resource, so the resource must outlive
// every string allocated from it; hence a static.
PrewrittenResource& prewritten_resource() {
  static PrewrittenResource r;
  return r;
}

template <bool Sorted>
void write_value(const boost::json::value& v, std::string& out) {
  // Has to come before the switch: the value's kind is string, and the string case would quote and
  // escape the whole text.
  if (is_prewritten(v)) {
    out.append(v.get_string());
    return;
  }
  switch (v.kind()) {
    case boost::json::kind::null: out.append("null"); return;
    case boost::json::kind::bool_: out.append(v.get_bool() ? "true" : "false"); return;
    case boost::json::kind::int64: write_number(v.get_int64(), out); return;
    case boost::json::kind::uint64: write_number(v.get_uint64(), out); return;
    case boost::json::kind::double_: write_double(v.get_double(), out); return;
    case boost::json::kind::string: write_string(v.get_string(), out); return;
    case boost::json::kind::array: {
      out.push_back('[');
      const auto& a = v.get_array();
      // In [1,2,"a",3] the run 1,2 is written in one call, "a" goes through the recursion with its
      // comma, and 3 forms a new run with comma_first set.
      for (size_t i = 0; i < a.size();) {
        size_t j = i;
        while (j < a.size() && (a[j].is_int64() || a[j].is_uint64())) ++j;
        if (j > i) {
          write_integers(a.data() + i, j - i, i > 0, out);
          i = j;
          continue;
        }
        if (i > 0) out.push_back(',');
        write_value<Sorted>(a[i++], out);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      out.push_back('{');
      auto member = [&](const boost::json::key_value_pair& kv, bool first) {
        if (!first) out.push_back(',');
        write_string(kv.key(), out);
        out.push_back(':');
        write_value<Sorted>(kv.value(), out);
      };
      if constexpr (Sorted) {
        // Records are small; a pointer per member sorted on the stack is enough.
        std::array<const boost::json::key_value_pair*, 48> small;
        std::vector<const boost::json::key_value_pair*> large;
        const boost::json::key_value_pair** ptrs = small.data();
        if (o.size() > small.size()) {
          large.resize(o.size());
          ptrs = large.data();
        }
        size_t n = 0;
        // Members that already stand in name order are noticed while the pointers are collected,
        // and the sort is left out. Only pointers are moved, so the object itself keeps its order.
        bool in_order = true;
        for (const auto& kv : o) {
          ptrs[n] = &kv;
          if (n > 0 && !key_less(ptrs[n - 1], ptrs[n])) in_order = false;
          ++n;
        }
        if (!in_order) std::sort(ptrs, ptrs + n, key_less);
        for (size_t i = 0; i < n; ++i) member(*ptrs[i], i == 0);
      } else {
        bool first = true;
        for (const auto& kv : o) {
          member(kv, first);
          first = false;
        }
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// The string is moved into the value together with its resource, and that is what is_prewritten
// compares by address.
boost::json::value prewritten(std::string_view json_text) {
  return boost::json::value(boost::json::string(json_text, boost::json::storage_ptr(&prewritten_resource())));
}
bool is_prewritten(const boost::json::value& v) {
  return v.is_string() && v.storage().get() == &prewritten_resource();
}
// The text is parsed anew on each call, and boost::json::parse throws if it is not valid JSON.
boost::json::value expand_prewritten(boost::json::value v) {
  if (!is_prewritten(v)) return v;
  return boost::json::parse(v.get_string());
}

void write_sorted(const boost::json::value& v, std::string& out) { write_value<true>(v, out); }
std::string write_sorted(const boost::json::value& v) {
  std::string out;
  write_value<true>(v, out);
  return out;
}
void write_fixed(const boost::json::value& v, std::string& out) { write_value<false>(v, out); }
std::string write_fixed(const boost::json::value& v) {
  std::string out;
  write_value<false>(v, out);
  return out;
}

// boost::json objects keep the order of insertion, so emplacing the members sorted is enough to
// fix their order. A prewritten text is expanded first, since only a tree has members to sort.
boost::json::value sorted_copy(const boost::json::value& v) {
  if (is_prewritten(v)) return sorted_copy(expand_prewritten(v));
  if (v.is_array()) {
    boost::json::array a;
    a.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) a.push_back(sorted_copy(e));
    return a;
  }
  if (!v.is_object()) return v;
  std::vector<const boost::json::key_value_pair*> ptrs;
  for (const auto& kv : v.get_object()) ptrs.push_back(&kv);
  std::sort(ptrs.begin(), ptrs.end(), key_less);
  boost::json::object o;
  o.reserve(ptrs.size());
  for (const auto* kv : ptrs) o.emplace(kv->key(), sorted_copy(kv->value()));
  return o;
}

}  // namespace avelin::api
