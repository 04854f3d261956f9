/*
 * Looks up headers in a part's raw list and merges the levels of a mail into one map with
 * lowercase names. collect_headers is called level by level from the outside in: it first erases
 * what the new level may speak for, then writes that level's values over the rest. Raw lookups
 * take the first header of a name, whereas the merge keeps the last. Names taken out are noted in
 * a `removed` set shared by the merge and take_header. The message id helpers work on plain text
 * and accept ids with or without angle brackets.
 */
#include "mimeparser/text/known_headers.hpp"

#include <array>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "log/log.hpp"

namespace avelin {

namespace {

// Indexed by the value of KnownHeader, so the order must match the enum. The names are lowercase
// because they are also compared with the map's keys.
constexpr std::array<std::string_view, kKnownHeaderCount> kNames = {
    "message-id",
    "subject",
    "date",
    "from",
    "to",
    "auto-submitted",
    "cc",
    "disposition",
    "original-message-id",
    "additional-message-ids",
    "x-microsoft-original-message-id",
    "x-mozilla-draft-info",
    "list-id",
    "list-post",
    "chat-list-id",
    "list-help",
    "references",
    "in-reply-to",
    "precedence",
    "content-type",
    "content-id",
    "chat-version",
    "chat-group-id",
    "chat-group-name",
    "chat-group-name-changed",
    "chat-group-name-timestamp",
    "chat-verified",
    "chat-group-avatar",
    "chat-user-avatar",
    "chat-voice-message",
    "chat-group-member-removed",
    "chat-group-member-removed-fpr",
    "chat-group-member-added",
    "chat-group-member-added-fpr",
    "chat-content",
    "chat-group-past-members",
    "chat-group-member-timestamps",
    "chat-group-member-fpr",
    "chat-duration",
    "chat-disposition-notification-to",
    "chat-webrtc-room",
    "chat-webrtc-accepted",
    "chat-delete",
    "chat-edit",
    "chat-broadcast-secret",
    "autocrypt",
    "autocrypt-gossip",
    "autocrypt-setup-message",
    "secure-join",
    "secure-join-group",
    "secure-join-fingerprint",
    "secure-join-invitenumber",
    "secure-join-auth",
    "sender",
    "ephemeral-timer",
    "received",
    "authentication-results",
    "iroh-node-addr",
    "iroh-gossip-topic",
};
// Ties the array size to the last enumerator. It compares counts, not order: two swapped names
// would still compile.
static_assert(kNames.size() == static_cast<size_t>(KnownHeader::IrohGossipTopic) + 1);

// Names a level speaks for: a value of the level above that it does not repeat is dropped.
constexpr std::array<std::string_view, 14> kDistrusted = {
    "return-path", "auto-submitted", "autocrypt-setup-message", "date", "from",
    "sender",      "reply-to",       "to",                      "cc",   "bcc",
    "message-id",  "in-reply-to",    "references",              "secure-join"};

// The comparison is exact and relies on lowercase names, as collect_headers stores them. The
// prefix rule takes in new "chat-" headers without a change to the list.
bool distrusted(std::string_view name) {
  if (name.starts_with("chat-")) return true;
  for (auto d : kDistrusted)
    if (d == name) return true;
  return false;
}

AddressInfo address_info(const mime::Mailbox& m) {
  std::string_view a = text::trim_ascii(m.addr);
  if (a.size() >= 7 && text::ascii_iequals(a.substr(0, 7), "mailto:")) a.remove_prefix(7);
  AddressInfo info{text::ascii_lower(text::trim_ascii(a)), std::nullopt};
  // An empty name stays nullopt, so callers need not tell an empty display name from none.
  if (!m.name.empty()) info.display_name = m.name;
  return info;
}

std::vector<AddressInfo> infos(const std::vector<mime::Mailbox>& boxes) {
  std::vector<AddressInfo> out;
  out.reserve(boxes.size());
  for (const auto& b : boxes)
    out.push_back(address_info(b));
  return out;
}

// Decodes one UTF-8 sequence at `i`; invalid bytes read as themselves.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length. For C2 A0, C2 >> 5 is 6, so the length is 2; the
  // lead gives 2, and (2 << 6) | 0x20 is U+00A0, the no-break space. `i` must lie inside `s` on
  // entry.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // inside the view. `i` still advances by at least one.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += len;
  return cp;
}

// List-Post names a URL ("<mailto:list@example.org>", RFC 2369), not a mailbox.
std::optional<std::string> list_post_address(const std::vector<mime::Header>& headers) {
  auto* h = mime::find_last_header(headers, "list-post");
  if (!h) return std::nullopt;
  std::string v = h->value();
  std::string_view s = text::trim_ascii(v);
  if (s.starts_with('<')) s.remove_prefix(1);
  s = s.substr(0, s.find('>'));
  if (s.size() >= 7 && text::ascii_iequals(s.substr(0, 7), "mailto:")) s.remove_prefix(7);
  s = text::trim_ascii(s.substr(0, s.find('?')));
  // Text without an '@' is no address as it stands, so the header is tried as an ordinary address
  // list before giving up.
  if (s.find('@') == std::string_view::npos) {
    auto boxes = mime::header_addresses(headers, "list-post");
    if (boxes.empty()) return std::nullopt;
    return address_info(boxes.front()).addr;
  }
  return text::ascii_lower(s);
}

}  // namespace

std::string_view known_header_name(KnownHeader h) { return kNames[static_cast<size_t>(h)]; }

// An absent header gives nullopt, while one that is present but empty gives an empty string.
std::optional<std::string> raw_header_value(const std::vector<mime::Header>& headers,
                                            KnownHeader h) {
  if (auto* hd = mime::find_header(headers, known_header_name(h))) return hd->value();
  return std::nullopt;
}

bool is_avatar_or_edit_header(std::string_view name) {
  return name == "chat-user-avatar" || name == "chat-group-avatar" || name == "chat-delete" ||
         name == "chat-edit";
}

int64_t sent_timestamp_from_date(const std::vector<mime::Header>& headers, int64_t fallback,
                                 int64_t now) {
  auto v = raw_header_value(headers, KnownHeader::Date);
  if (!v) return fallback;
  auto t = mime::parse_date(*v);
  if (!t) return fallback;
  // With `now` at 1000, a Date of 2000 becomes 1300 and a Date of 900 stays. The fallback is
  // returned without this limit.
  return std::min(*t, now + kDateLeadLimit);
}

// An address named in both To and Cc appears twice.
std::vector<AddressInfo> recipient_header_addresses(const std::vector<mime::Header>& headers) {
  auto out = infos(mime::header_addresses(headers, "to"));
  auto cc = infos(mime::header_addresses(headers, "cc"));
  out.insert(out.end(), cc.begin(), cc.end());
  return out;
}

std::vector<AddressInfo> header_address_infos(const std::vector<mime::Header>& headers,
                                              std::string_view name) {
  return infos(mime::header_addresses(headers, name));
}

std::optional<AddressInfo> from_header_address(const std::vector<mime::Header>& headers) {
  auto boxes = mime::header_addresses(headers, "from");
  if (boxes.empty()) return std::nullopt;
  return address_info(boxes.front());
}

namespace {

// An Autocrypt header, named as the sender's key is looked for.
bool is_autocrypt_header(const mime::Header& h) {
  return text::ascii_iequals(text::trim_ascii(h.name), "autocrypt");
}

}  // namespace

// `t` is passed by value but holds references, so the writes reach the caller's map, set and
// fields. Calling this for an inner level before an outer one would let the outer values win.
void collect_headers(const Context& ctx, HeaderTargets t, const mime::Part& part) {
  // The presence of the "hp" parameter is enough; its value is not read.
  const bool hidden = part.content_type.param("hp") != nullptr;
  for (auto it = t.headers.begin(); it != t.headers.end();) {
    if (hidden || distrusted(it->first)) {
      // The name is recorded before the erase, which destroys the key that `it` points to. erase
      // returns the next element, so the loop does not advance a dead iterator.
      t.removed.insert(it->first);
      it = t.headers.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& h : part.headers) {
    std::string name = unicode::to_lower(mime::decode_header_text(h.name));
    if (name == "chat-disposition-notification-to") {
      auto list = mime::parse_address_list(h.raw_value);
      if (!list) {
        log_warn(ctx, "Could not read " + name + " address: " + list.error().to_string());
        continue;
      }
      // A receipt goes to exactly one mailbox. An empty list, several addresses or a group clear
      // the request, also one set by an earlier header or level. The header itself is not put into
      // the map.
      if (list->size() == 1 && !list->front().is_group)
        t.receipt_request_to = address_info({list->front().name, list->front().addr});
      else
        t.receipt_request_to.reset();
      continue;
    }
    // The SDP texts of calls end in a line break, which the peer's browser requires.
    if (name == "chat-webrtc-room" || name == "chat-webrtc-accepted") {
      t.headers.insert_or_assign(std::move(name), mime::decode_header_text_whole(h.raw_value));
      continue;
    }
    // The decoded value goes to the vector first and is then copied into the map. The vector keeps
    // repeated Autocrypt headers in order, where the map holds just the last.
    if (t.autocrypt && is_autocrypt_header(h)) {
      t.autocrypt->push_back(h.value());
      t.headers.insert_or_assign(std::move(name), t.autocrypt->back());
      continue;
    }
    t.headers.insert_or_assign(std::move(name), h.value());
  }
  // These fields are replaced only when this level supplies a value. The erasing loop above works
  // on the map and does not touch them, so a level without To and Cc leaves the recipients found
  // so far.
  if (auto r = recipient_header_addresses(part.headers); !r.empty()) t.recipients = std::move(r);
  if (auto p = header_address_infos(part.headers, "chat-group-past-members"); !p.empty())
    t.past_members = std::move(p);
  if (auto f = from_header_address(part.headers)) t.from = std::move(f);
  if (auto lp = list_post_address(part.headers)) t.list_post = std::move(lp);
}

std::optional<std::string> take_header(HeaderMap& headers, std::string_view name,
                                       std::set<std::string, std::less<>>& removed) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  // The value must be moved out before the erase destroys it.
  std::string v = std::move(it->second);
  headers.erase(it);
  removed.emplace(name);
  return v;
}

void drop_unprotected_security_headers(HeaderMap& headers,
                                       std::set<std::string, std::less<>>& removed) {
  take_header(headers, "secure-join-fingerprint", removed);
  take_header(headers, "secure-join-auth", removed);
  take_header(headers, "chat-verified", removed);
  take_header(headers, "autocrypt-gossip", removed);
  // Secure-Join is taken out whatever it says and put back for the two request values. Its name
  // stays in `removed` even then, so a name in that set may still be present in the map.
  if (auto v = take_header(headers, "secure-join", removed);
      v && (*v == "vc-request" || *v == "vg-request"))
    headers.emplace("secure-join", std::move(*v));
}

// Splits at Unicode white space, not just at ASCII spaces, and strips one bracket from either end
// of a piece: "<a@x>  <b@x>" gives "a@x" and "b@x". The empty piece between the two spaces is
// dropped, as is "<>".
std::vector<std::string> split_message_ids(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0, start = 0;
  auto flush = [&](size_t end) {
    std::string_view piece = text.substr(start, end - start);
    if (piece.starts_with('<')) piece.remove_prefix(1);
    if (piece.ends_with('>')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
  };
  while (i < text.size()) {
    // `at` is where the character starts and `i` where it ends. Both are needed because a white
    // space character can take several bytes, none of which belong to an id.
    size_t at = i;
    char32_t cp = next_code_point(text, i);
    if (unicode::is_white_space(cp)) {
      flush(at);
      start = i;
    }
  }
  flush(text.size());
  return out;
}

// Empty or blank text is an error here, which callers in this code use as a test for "no id".
Result<std::string> first_message_id(std::string_view text) {
  auto ids = split_message_ids(text);
  if (ids.empty()) return fail("could not parse message_id: " + std::string(text));
  return std::move(ids.front());
}

std::optional<std::string> find_message_id_line(std::string_view text) {
  size_t pos = 0;
  // A text ending in "\n" brings `pos` to the size, where substr still gives a valid empty line;
  // the search for the next "\n" then finds none and ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The tag is 11 characters long, matched in this letter case and anywhere in the line, so a
    // quoted "> Message-ID: <a@x>" gives "a@x". A tag with no id after it does not end the search.
    if (auto m = line.find("Message-ID:"); m != std::string_view::npos)
      if (auto id = first_message_id(line.substr(m + 11))) return std::move(*id);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

}  // namespace avelin
