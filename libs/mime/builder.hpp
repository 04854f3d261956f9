// The MIME builder: parts for outgoing mail, written into bytes by fixed rules.
//
// - A text body gets the Content-Type parameter charset="utf-8"; a byte body none.
// - Parameters are written `; name="value"`. A value of at most 77 characters, all bytes
//   below 127, is quoted as is (CR and LF dropped, '"' and '\' escaped); a value with
//   bytes of 127 or more is one RFC 2047 word inside the quotes ("=?utf-8?Q?" or
//   "=?utf-8?B?", the shorter); a longer ASCII value one "=?us-ascii?Q?" word. A
//   parameter that would run past 76 characters starts a continuation line.
// - Transfer encoding: base64 for a byte body whose type does not begin with "text/", and
//   for one whose line breaks are not all CR LF (a file keeps its bytes);
//   otherwise 7bit when every byte is below 127 and no line exceeds 77 characters, else
//   quoted-printable or base64, whichever is shorter. A text body travels with CR LF
//   line breaks in every encoding (its canonical form).
// - Header values by kind: raw (unchanged, folded at white space past 75 characters),
//   text (RFC 2047 words when longer than 77 characters or not plain ASCII), mailboxes,
//   address lists and groups, message ids in angle brackets.
// - A multipart gets a fresh random boundary when it is made; writing a part twice gives
//   the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mime/parser.hpp"

namespace avelin::mime {

class HeaderValue {
 public:
  enum class Kind { Raw, Text, Address, AddressList, Group, MessageIds };

  static HeaderValue raw(std::string value);
  static HeaderValue text(std::string value);
  static HeaderValue address(Mailbox mailbox);
  static HeaderValue address_list(std::vector<Mailbox> mailboxes);
  // An RFC 5322 group ("name: a, b;"), members may be empty ("name:;").
  static HeaderValue group(std::string name, std::vector<Mailbox> members = {});
  // Ids without angle brackets (brackets already present are not doubled).
  static HeaderValue message_ids(std::vector<std::string> ids);
  static HeaderValue message_id(std::string id) { return message_ids({std::move(id)}); }

  Kind kind() const { return kind_; }
  const std::string& value() const { return value_; }  // raw/text value, or group name
  const std::vector<Mailbox>& mailboxes() const { return mailboxes_; }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  Kind kind_ = Kind::Raw;
  std::string value_;
  std::vector<Mailbox> mailboxes_;
  std::vector<std::string> ids_;
};

struct OutHeader {
  std::string name;  // written as given
  HeaderValue value;
};

class OutPart {
 public:
  // `content_type` is written as given ("text/plain", or with parameters already).
  static OutPart text(std::string content_type, std::string body);
  static OutPart bytes(std::string content_type, std::vector<uint8_t> body);
  static OutPart multipart(std::string content_type, std::vector<OutPart> children = {});

  // Content-Disposition: attachment; filename="...".
  OutPart& attachment(std::string filename);
  // A further header after the part's own Content-Type (and disposition).
  OutPart& header(std::string name, HeaderValue value);
  OutPart& raw_header(std::string name, std::string value) {
    return header(std::move(name), HeaderValue::raw(std::move(value)));
  }
  // A parameter appended to the Content-Type value.
  OutPart& param(std::string name, std::string value);
  OutPart& add_child(OutPart child);

  bool is_multipart() const { return multipart_; }
  const std::string& boundary() const { return boundary_; }
  const std::vector<OutPart>& children() const { return children_; }
  const std::vector<OutHeader>& headers() const { return headers_; }

  // The header section, the empty line and the body.
  std::string write() const;
  void write_to(std::string& out) const;

 private:
  // About what write() gives, at least for the bodies, so that it writes into one buffer.
  size_t size_hint() const;

  std::string content_type_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::optional<std::string> filename_;
  std::vector<OutHeader> headers_;
  bool multipart_ = false;
  bool is_text_ = false;
  std::string body_;
  std::string boundary_;
  std::vector<OutPart> children_;
};

// Writes one header line (with folding and its final CR LF) as the builder does.
void write_header(std::string& out, std::string_view name, const HeaderValue& value);

// "Tue, 01 Jul 2003 08:52:37 +0000" (RFC 5322, UTC). Fails outside years 1..9999.
Result<std::string> format_date(int64_t unix_seconds);

}  // namespace avelin::mime
