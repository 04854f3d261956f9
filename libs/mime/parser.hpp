// The MIME message parser: raw mail bytes into a tree of parts with their headers,
// content types, dispositions and bodies.
//
// GMime does the splitting; this layer fixes the points where the program needs one
// exact answer: a multipart without a boundary is a leaf, the content type is reported as
// written (so that a strict MIME type check can refuse it), RFC 2231 parameters that do
// not decode are kept under their starred name, the exact source bytes of a part are
// available for signature checks, and nesting depth and sizes are bounded. Bodies are
// decoded on request. Parts keep a reference to the source bytes, so they stay valid on
// their own. Every function here may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::mime {

enum class ParseError {
  Unparsable = 1,  // not a mail at all (no header section)
  TooLarge,
  TooDeep,
  TooManyParts,
};

struct Limits {
  size_t max_bytes = size_t{256} << 20;
  unsigned max_depth = 50;  // nested multiparts and embedded messages
  size_t max_parts = 10000;
};

// One header field as written.
struct Header {
  std::string name;       // as written, surrounding white space removed
  std::string raw_value;  // bytes after the colon: leading white space and the final line
                          // break removed, folding kept, no decoding
  // The value unfolded, RFC 2047 encoded words decoded, undeclared 8-bit text read as
  // UTF-8 or else Windows-1252; always valid UTF-8, surrounding white space removed.
  std::string value() const;
};

// Unfolds and decodes an unstructured header value the way Header::value does.
std::string decode_header_text(std::string_view raw);
// The same, but only the white space around the encoded form goes: text whose encoded
// words end in white space or line breaks keeps them.
std::string decode_header_text_whole(std::string_view raw);

// The first header named `name` (ASCII case ignored), or nullptr.
const Header* find_header(const std::vector<Header>& headers, std::string_view name);
// The last such header, or nullptr.
const Header* find_last_header(const std::vector<Header>& headers, std::string_view name);

struct Mailbox {
  std::string name;  // display name, decoded; empty when absent
  std::string addr;  // the address (local@domain) as written
  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// One entry of an address list: a mailbox, or a group with its members.
struct AddressEntry {
  bool is_group = false;
  std::string name;  // display name of the mailbox, or the group's name
  std::string addr;  // empty for a group
  std::vector<Mailbox> members;
};

// Parses an address-list header value (raw, folding allowed). Fails when nothing in a
// non-empty value reads as an address.
Result<std::vector<AddressEntry>> parse_address_list(std::string_view raw);
// Mailboxes in order, groups replaced by their members.
std::vector<Mailbox> flatten(const std::vector<AddressEntry>& entries);
// The mailboxes of the last header named `name` (ASCII case ignored), groups flattened;
// empty when there is no such header or it does not parse.
std::vector<Mailbox> header_addresses(const std::vector<Header>& headers, std::string_view name);

// An RFC 5322 date-time (obsolete forms and comments accepted), in Unix seconds.
std::optional<int64_t> parse_date(std::string_view text);
// A date-time inside a longer value, as in a Received header ("from a by b; <date>").
std::optional<int64_t> find_date(std::string_view value);

// A header section on its own (a report part, or headers fetched without the body).
struct HeaderBlock {
  std::vector<Header> headers;
  // Offset just after the empty line that ends the block; the input size when there is
  // none.
  size_t end = 0;
};
Result<HeaderBlock> parse_header_block(std::string_view bytes, const Limits& limits = {});

struct Param {
  std::string name;   // lower case; a starred name ("filename*") only when its RFC 2231
                      // encoding did not decode, with the raw value kept
  std::string value;  // decoded (RFC 2231, RFC 2047 words), UTF-8
  friend bool operator==(const Param&, const Param&) = default;
};

struct ContentType {
  // "type/subtype" lower case exactly as written (not validated: it may lack a "/"),
  // or the default when the part has no Content-Type.
  std::string mime = "text/plain";
  std::vector<Param> params;
  const std::string* param(std::string_view name) const;
};

struct Disposition {
  std::string type;  // lower case: "inline", "attachment", or any other token
  std::vector<Param> params;
  const std::string* param(std::string_view name) const;
};

class Part {
 public:
  enum class Kind {
    Leaf,
    Multipart,  // a multipart type with a boundary: `children`
    Message,    // an embedded message/rfc822 that parsed inline: `message`
  };

  Kind kind = Kind::Leaf;
  std::vector<Header> headers;  // in message order
  ContentType content_type;
  std::optional<Disposition> disposition;
  std::string transfer_encoding;  // lower case, empty when absent
  std::vector<Part> children;
  std::shared_ptr<const Part> message;

  const Header* header(std::string_view name) const { return find_header(headers, name); }
  std::vector<Mailbox> addresses(std::string_view name) const {
    return header_addresses(headers, name);
  }

  // The body with its transfer encoding removed. For an embedded message, the message
  // bytes; for a multipart, the bytes between its header section and its end.
  Result<std::vector<uint8_t>> bytes() const;
  // The body as text: transfer encoding removed and the declared charset converted to
  // UTF-8. Unknown or missing charsets read as UTF-8 when valid, else Windows-1252;
  // bytes that do not convert become U+FFFD.
  Result<std::string> text() const;
  // The body bytes as they stand in the source (transfer encoding not removed).
  std::string_view encoded_body() const;
  // The exact source bytes of the whole part: its header lines and body, without the line
  // break that belongs to the next boundary (what RFC 3156 signs). Absent when the part
  // cannot be located in the source.
  std::optional<std::string_view> raw() const;

 private:
  friend struct TreeReader;
  std::shared_ptr<const void> keep_;  // keeps the source bytes alive
  std::string_view source_;
  // Where the part's header section begins in the source, when known.
  std::optional<size_t> raw_begin_;
  // Boundaries of the enclosing multiparts, innermost first: the part ends before the
  // first line that opens one of them.
  std::shared_ptr<const std::vector<std::string>> outer_boundaries_;
  size_t body_begin_ = 0, body_end_ = 0;   // encoded body in the source
  std::optional<std::string> owned_body_;  // when the body is not a slice of the source
};

// Parses one mail. Fails with ParseError::Unparsable when the bytes are no mail, and with
// the other codes when a limit is passed.
Result<Part> parse(std::string_view bytes, const Limits& limits = {});

}  // namespace avelin::mime
