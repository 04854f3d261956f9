// The HTML view of a message, made from its stored MIME text: the mail's own HTML part,
// else its plain-text part rendered as HTML; attached mails appended with a header block,
// and `cid:` images inlined as data URLs.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

struct PlainTextPart {
  std::string text;
  bool flowed = false;
  bool delsp = false;
  // A complete HTML document; signature dropped, quotes in <em>, links made clickable.
  std::string to_html() const;
};

struct HtmlViewParser {
  std::string html;
  std::optional<PlainTextPart> plain;

  static Result<HtmlViewParser> parse(const Context& ctx, std::span<const uint8_t> mime);
};

// None when the message has no stored MIME text or the text does not make a view (both
// logged as warnings); an error when the stored text cannot be read.
Result<std::optional<std::string>> get_html(Context& ctx, MsgId id);

}  // namespace avelin
