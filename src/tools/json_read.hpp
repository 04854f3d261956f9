// Reading JSON written by other versions of this program: members that an object names
// twice (the DOM parser keeps only one of them, so they are found on the token stream), and
// records given either as an object of named members or as an array of their values.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// A member name or an array index on the way from the root to a value.
using JsonStep = std::variant<std::string, size_t>;
using JsonPath = std::vector<JsonStep>;

// An object that names `member` more than once, found at `path`.
struct RepeatedMember {
  JsonPath path;
  std::string member;
  friend bool operator==(const RepeatedMember&, const RepeatedMember&) = default;
};

struct JsonScan {
  boost::json::value value;               // the document, when it is JSON
  std::vector<RepeatedMember> repeated;   // in document order
};

// Parses one complete JSON value and lists every repeated member; text that is not JSON
// fails with "invalid JSON: " and the parser's error.
Result<JsonScan> scan_json(std::string_view text);

// The fields of a record, in the order of `names`: from an object by name (other members
// skipped), or from an array holding the values in field order. Fields from `required` on
// may be missing (nullptr, also for a null member); a missing required field or an array of
// another length fails.
Result<std::vector<const boost::json::value*>> record_fields(const boost::json::value& v,
                                                             std::string_view record,
                                                             std::span<const std::string_view> names,
                                                             size_t required);

// A string value, or an error naming what was expected.
Result<std::string> json_text(const boost::json::value& v);
// An array of strings.
Result<std::vector<std::string>> json_texts(const boost::json::value& v);

}  // namespace avelin
