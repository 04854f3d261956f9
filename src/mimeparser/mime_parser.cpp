/*
 * Turns the bytes of a mail into a ParsedMessage. parse collects the outer headers, finds the
 * sender, decrypts, checks signatures and lays the protected headers over the outer ones; then the
 * body is walked into parts, which PostProcessing shapes for the chat. The steps share the header
 * map and the set of removed names, and their order matters: the sender decides which keys are
 * used, and the signers decide which headers survive. A failed decryption still gives a message
 * with an explaining part, while a failed read of keys or secrets fails the parse.
 */
#include "mimeparser/mime_parser.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "e2ee/aheader.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "log/log.hpp"
#include "mimeparser/authres.hpp"
#include "mimeparser/parts.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

using NameSet = std::set<std::string, std::less<>>;

constexpr std::string_view kUndecryptableText =
    "[This message cannot be decrypted.\n\n\u2022 It might already help to simply reply to this "
    "message and ask the sender to send the message again.\n\n\u2022 If you just re-installed "
    "Avelin then it is best if you re-setup Avelin now and choose \"Add as second device\" or "
    "import a backup.]";

// The home page of the Schleuder list software as it writes List-Help.
constexpr std::string_view kSchleuderListHelp = "<https://schleuder.org/>";

using text::as_text;

std::string rfc2822_local(int64_t t) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // A time that cannot be split into calendar fields gives "?" instead of a date.
  if (!localtime_r(&tt, &tm)) return "?";
  // The offset in minutes is split into hours and minutes: 19800 seconds are 330 minutes and print
  // as "+0530". The sign is taken off first, because / and % on a negative number would put a
  // minus into both fields.
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                kDays[tm.tm_wday].data(), tm.tm_mday, kMonths[tm.tm_mon].data(),
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

// Skips blanks after the first marker and takes the text up to the next blank. The result is empty
// when the marker is missing or nothing but blanks follow it.
std::string first_word_after(std::string_view v, std::string_view marker) {
  auto at = v.find(marker);
  if (at == std::string_view::npos) return {};
  auto rest = v.substr(at + marker.size());
  size_t b = rest.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  rest.remove_prefix(b);
  return std::string(rest.substr(0, rest.find_first_of(" \t")));
}

std::string parse_received_header(std::string_view raw) {
  std::string v;
  // Dropping the line breaks unfolds the header; the blanks that began the folded lines remain and
  // keep the words apart.
  for (char c : raw)
    if (c != '\r' && c != '\n') v.push_back(c);
  std::string line = "Hop: ";
  if (v.find("from ") != std::string::npos) line += "From: " + first_word_after(v, "from ") + "; ";
  if (v.find("by ") != std::string::npos) line += "By: " + first_word_after(v, "by ") + "; ";
  if (auto t = mime::find_date(v)) line += "Date: " + rfc2822_local(*t);
  return line;
}

std::string hop_lines(const std::vector<mime::Header>& headers) {
  std::string out;
  // Servers put their Received header on top, so reading from the bottom lists the hops in the
  // order the mail travelled.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (!text::ascii_iequals(text::trim_ascii(it->name), "received")) continue;
    if (!text::is_valid_utf8(it->raw_value)) continue;
    if (!out.empty()) out += "\n";
    out += parse_received_header(it->raw_value);
  }
  return out;
}

// All values under the name, in header order; blanks around the header's name and its case are
// ignored.
std::vector<std::string> header_values(const std::vector<mime::Header>& headers,
                                       std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers)
    if (text::ascii_iequals(text::trim_ascii(h.name), name)) out.push_back(h.value());
  return out;
}


// Stores a key under its fingerprint at most once. `added` becomes true only if this call wrote
// the row: it stays false for a key already noted in the run, for one found by the read, and for
// one that another connection inserted in between, where the conflict clause leaves zero rows
// changed.
Result<void> insert_public_key(Context& ctx, const std::string& fp, const PublicKey& key,
                               bool* added = nullptr) {
  if (added) *added = false;
  // There may be no current run; then the database alone tells whether the key is known.
  StoredKeysInRun* run = StoredKeysInRun::current();
  if (run && run->contains(fp)) return ok();
  // Most mail repeats a key already stored: a read spares the write transaction.
  AV_TRY(bool known, ctx.sql.exists("SELECT COUNT(*) FROM public_keys WHERE fingerprint=?", {fp}));
  if (!known) {
    AV_TRY(size_t n, ctx.sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES "
                                     "(?, ?) ON CONFLICT (fingerprint) DO NOTHING",
                                     {fp, key_to_bytes(key)}));
    if (added) *added = n > 0;
  }
  // Noted after the statements succeeded, so that a key whose insert failed is tried again later
  // in the run.
  if (run) run->add(fp);
  return ok();
}

// Both fields are set together, or both are absent when no header was usable.
struct AutocryptResult {
  std::optional<std::string> fingerprint;
  std::optional<PublicKey> key;
};

Result<AutocryptResult> store_autocrypt_key(Context& ctx,
                                            const std::vector<std::string>& values,
                                            std::string_view from, bool incoming) {
  AutocryptResult r;
  // The user's own mail yields no key here; its signatures are checked against the own keyring in
  // assemble_verification_keys.
  if (!incoming) return r;
  // Goes from the last header to the first and stops at the first usable one. Headers that do not
  // parse or that name another address are logged and passed over.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    auto h = parse_autocrypt_header(*it);
    if (!h) {
      log_warn(ctx, "Failed to parse Autocrypt header: " + h.error().to_string() + ".");
      continue;
    }
    if (!address_equals(h->addr, from)) {
      log_warn(ctx, "Autocrypt header address " + text::quoted(h->addr) + " is not " +
                        text::quoted(from) + ".");
      continue;
    }
    std::string fp = key_fingerprint(h->public_key).hex();
    bool added = false;
    AV_CHECK(insert_public_key(ctx, fp, h->public_key, &added));
    if (added) log_info(ctx, "Saved key with fingerprint " + fp + " from the Autocrypt header");
    r.fingerprint = std::move(fp);
    r.key = std::move(h->public_key);
    break;
  }
  return r;
}

// Keeps the keys that a sender passes on for the other recipients. The recipients must be complete
// before the call, because a key for an address not among them is ignored. A bad header is
// skipped, but a database error ends the whole call.
Result<std::map<std::string, GossipedKey>> store_gossip_keys(
    Context& ctx, const std::vector<std::string>& values,
    const std::vector<AddressInfo>& recipients, std::string_view from) {
  std::map<std::string, GossipedKey> out;
  for (const auto& v : values) {
    auto h = parse_autocrypt_header(v);
    if (!h) {
      log_warn(ctx, "Failed parsing Autocrypt-Gossip header: " + std::string(h.error().outermost()));
      continue;
    }
    bool listed = std::any_of(recipients.begin(), recipients.end(),
                              [&](const AddressInfo& a) { return address_equals(a.addr, h->addr); });
    if (!listed) {
      log_warn(ctx, "Ignoring gossiped " + text::quoted(h->addr) +
                        " as the address is not in To/Cc list.");
      continue;
    }
    if (address_equals(h->addr, from)) {
      log_warn(ctx, "Ignoring gossiped " + text::quoted(h->addr) + " as it equals the From address");
      continue;
    }
    AV_CHECK(insert_public_key(ctx, key_fingerprint(h->public_key).hex(), h->public_key));
    // Keyed by the lower-case address, so callers must look up in lower case. A second header for
    // the same address replaces the first in this map, while both keys stay in the table.
    out.insert_or_assign(text::ascii_lower(h->addr),
                         GossipedKey{std::move(h->public_key), h->verified});
  }
  return out;
}

// The keys a signature may come from. Keys found by the signature's issuer are tried only
// for mail from others: mail that claims to come from the user's own address counts as the
// user's own only with a signature by an own key.
Result<std::vector<PublicKey>> assemble_verification_keys(const Context& ctx, bool incoming,
                                                          const std::optional<PublicKey>& ac_key,
                                                          const pgp::Message* decrypted) {
  std::vector<PublicKey> keys;
  if (incoming) {
    if (ac_key) keys.push_back(*ac_key);
  } else {
    AV_TRY(keys, self_public_keyring(ctx));
  }
  if (incoming && decrypted && decrypted->is_signed()) {
    for (const auto& fp : issuer_fingerprints(*decrypted)) {
      // The Autocrypt key is usually the signer; trying it twice would only cost time.
      if (std::any_of(keys.begin(), keys.end(),
                      [&](const PublicKey& k) { return key_fingerprint(k).hex() == fp; }))
        continue;
      AV_TRY(auto blob, ctx.sql.query_value<std::vector<uint8_t>>(
                            "SELECT public_key FROM public_keys WHERE fingerprint=?", {fp}));
      // An issuer whose key is not stored is passed over, and its signature then matches none of
      // the keys.
      if (!blob) continue;
      AV_TRY(auto key, public_key_from_bytes(*blob));
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

std::string format_with_decimals(double v) {
  double whole = static_cast<double>(static_cast<uint64_t>(v));
  if (whole == v) return std::to_string(static_cast<uint64_t>(v));
  auto hundredths = static_cast<uint64_t>(v * 100 + 0.5);
  std::string frac = std::to_string(hundredths % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return std::to_string(hundredths / 100) + "." + frac;
}

Result<void> build_partial_download_stub(ParsedMessage& m, const Context& ctx, uint32_t size) {
  std::string text = "[" + stock_replace1(stock_translated(ctx, StockMessage::PartialDownload),
                                          format_size(size)) +
                     "]";
  AV_TRY(auto after, ctx.get_config_delete_server_after());
  if (after) {
    // The time shown lies at least 172800 seconds ahead: a setting of 3600 still gives now +
    // 172800, while 604800 is used as it is.
    int64_t until = unix_time_now() + std::max<int64_t>(*after, 172800);
    text += " [" +
            stock_replace1(stock_translated(ctx, StockMessage::DownloadAvailableUntil),
                           timestamp_to_str(until)) +
            "]";
  }
  log_info(ctx, "Partial download: " + text);
  ParsedPart p;
  p.viewtype = Viewtype::Text;
  p.text = std::move(text);
  m.add_part(std::move(p));
  return ok();
}

bool is_text_part(const ParsedPart& p) { return p.viewtype == Viewtype::Text; }

// A From naming a mailer daemon ("mailer-daemon" or "mail-daemon", ASCII case ignored).
bool names_mail_daemon(std::string_view from) {
  static constexpr std::string_view kDaemon = "daemon";
  // Adding on the left avoids an unsigned subtraction that would wrap for a From shorter than the
  // word.
  for (size_t at = 0; at + kDaemon.size() <= from.size(); ++at) {
    if (!text::ascii_iequals(from.substr(at, kDaemon.size()), kDaemon)) continue;
    auto ends_with = [&](std::string_view word) {
      return at >= word.size() && text::ascii_iequals(from.substr(at - word.size(), word.size()), word);
    };
    if (ends_with("mailer-") || ends_with("mail-")) return true;
  }
  return false;
}

// The steps that turn the parsed parts into what the chat shows, in this order: which parts
// stay, what kind of message it is, then what each remaining part carries.
class PostProcessing {
 public:
  PostProcessing(ParsedMessage& m, const Context& ctx) : m_(m), ctx_(ctx) {}

  // Later steps build on earlier ones. Failed HTML and list footers must be gone before
  // fold_caption_into_attachment counts two parts. A call must be marked before that too, since it
  // turns the first part from text into a call and so prevents folding. Folding comes before
  // prepend_subject, so that the subject lands in front of the caption, and before
  // refine_single_attachment, which looks at mail with exactly one part.
  Result<void> run() {
    mark_automated_sender();
    drop_failed_html();
    keep_first_related_image();
    drop_list_footer();
    find_bounced_message();
    decide_system_message();
    AV_CHECK(take_avatars());
    take_call();
    fold_caption_into_attachment();
    AV_CHECK(prepend_subject());
    mark_forwarded();
    refine_single_attachment();
    AV_CHECK(take_receipt_request());
    add_part_if_empty();
    mark_bot_parts();
    return ok();
  }

 private:
  void mark_automated_sender() {
    // Mail that carries locations without parts, read receipts, sync items or a status update
    // leaves is_bot as it was. For other mail the header decides, and a missing header means
    // false.
    if (!((m_.location_kml && m_.parts.empty()) || !m_.read_receipts.empty() || m_.sync_items ||
          m_.status_update_json))
      m_.is_bot = equals_header(KnownHeader::AutoSubmitted, "auto-generated");
  }

  // HTML that did not convert goes when another part did; if none did, one part stays.
  void drop_failed_html() {
    size_t good = std::count_if(m_.parts.begin(), m_.parts.end(),
                                [](const ParsedPart& p) { return !p.html_conversion_failed; });
    if (good == 0 && !m_.parts.empty())
      m_.parts.resize(1);
    else if (good > 0 && good < m_.parts.size())
      std::erase_if(m_.parts, [](const ParsedPart& p) { return p.html_conversion_failed; });
  }

  // Related images of a simplified mail: the first one stands for the rest.
  void keep_first_related_image() {
    if (m_.has_chat_version() || !m_.mime_modified) return;
    auto is_img = [](const ParsedPart& p) {
      return p.viewtype == Viewtype::Image || p.viewtype == Viewtype::Gif;
    };
    size_t related = std::count_if(m_.parts.begin(), m_.parts.end(),
                                   [&](const ParsedPart& p) { return is_img(p) && p.is_related; });
    if (related < 2) return;
    bool first_seen = false;
    std::erase_if(m_.parts, [&](const ParsedPart& p) {
      if (!is_img(p)) return false;
      if (!first_seen) {
        first_seen = true;
        return false;
      }
      // The first image stays whether it is related or not, and so do later unrelated ones: of
      // [plain, related, related] only the plain image remains.
      return p.is_related;
    });
  }

  void drop_list_footer() {
    if (!m_.is_list_message() || equals_header(KnownHeader::ListHelp, kSchleuderListHelp)) return;
    size_t texts = std::count_if(m_.parts.begin(), m_.parts.end(), is_text_part);
    // In list mail with exactly two text parts, the second is taken for the footer if it is also
    // the last part. With any other number it is unclear which one that would be, so all stay.
    if (texts == 2 && !m_.parts.empty() && is_text_part(m_.parts.back())) m_.parts.pop_back();
  }

  // A bounce without a delivery report names the message it returns in its text.
  void find_bounced_message() {
    if (m_.delivery_report) return;
    const std::string* from = m_.header_ptr(KnownHeader::From);
    if (!from || !names_mail_daemon(*from)) return;
    for (const auto& p : m_.parts) {
      if (!p.raw_text) continue;
      std::string_view rt = *p.raw_text;
      size_t pos = 0;
      while (pos <= rt.size()) {
        size_t nl = rt.find('\n', pos);
        std::string_view line = rt.substr(pos, nl == rt.npos ? rt.npos : nl - pos);
        if (line.find("Message-ID:") != std::string_view::npos)
          if (auto id = find_message_id_line(line)) {
            // A failed query counts as not found, so a database error here does not fail the
            // parse.
            auto exists = ctx_.sql.exists("SELECT COUNT(*) FROM msgs WHERE rfc724_mid=?", {*id});
            // Only an id present in msgs makes a report. The loop goes on after a hit, so with
            // several known ids the last one stands.
            if (exists && *exists) m_.delivery_report = DeliveryReport{*id, true, std::nullopt};
          }
        if (nl == rt.npos) break;
        pos = nl + 1;
      }
    }
  }

  // The first branch that applies decides. A Chat-Content value that is not in the table leaves
  // system_message as it was, and the group headers after it are not consulted.
  void decide_system_message() {
    if (m_.headers.contains("autocrypt-setup-message") && !m_.incoming) {
      // Parts without a MIME type survive this as well, which is why exactly one remaining part is
      // required below.
      std::erase_if(m_.parts, [](const ParsedPart& p) {
        return p.mime_type && p.mime_type->essence() != "application/autocrypt-setup";
      });
      if (m_.parts.size() == 1)
        m_.system_message = SystemMessage::AutocryptSetupMessage;
      else
        log_warn(ctx_, "could not determine ASM mime-part");
    } else if (const std::string* content = m_.header_ptr(KnownHeader::ChatContent)) {
      static const std::pair<std::string_view, SystemMessage> kinds[] = {
          {"location-streaming-enabled", SystemMessage::LocationStreamingEnabled},
          {"ephemeral-timer-changed", SystemMessage::EphemeralTimerChanged},
          {"protection-enabled", SystemMessage::ChatProtectionEnabled},
          {"protection-disabled", SystemMessage::ChatProtectionDisabled},
          {"group-avatar-changed", SystemMessage::GroupImageChanged},
          {"call-accepted", SystemMessage::CallAccepted},
          {"call-ended", SystemMessage::CallEnded}};
      for (auto [name, kind] : kinds)
        if (*content == name) m_.system_message = kind;
    } else if (m_.headers.contains("chat-group-member-removed")) {
      m_.system_message = SystemMessage::MemberRemovedFromGroup;
    } else if (m_.headers.contains("chat-group-member-added")) {
      m_.system_message = SystemMessage::MemberAddedToGroup;
    } else if (m_.headers.contains("chat-group-name-changed")) {
      m_.system_message = SystemMessage::GroupNameChanged;
    }
  }

  Result<void> take_avatars() {
    if (auto v = m_.header(KnownHeader::ChatGroupAvatar)) {
      AV_TRY(m_.group_avatar, parse_avatar_header(ctx_, m_.parts, *v));
    }
    if (auto v = m_.header(KnownHeader::ChatUserAvatar)) {
      AV_TRY(m_.user_avatar, parse_avatar_header(ctx_, m_.parts, *v));
    }
    return ok();
  }

  // A room together with Chat-Content "call" makes the first part a call. The accepted header is
  // looked at only when there is no room header; a room without that content value changes
  // nothing.
  void take_call() {
    if (m_.parts.empty()) return;
    const std::string* room = m_.header_ptr(KnownHeader::ChatWebrtcRoom);
    if (room && equals_header(KnownHeader::ChatContent, "call")) {
      m_.parts[0].viewtype = Viewtype::Call;
      m_.parts[0].param.set(Param::WebrtcRoom, *room);
    } else if (!room) {
      if (auto acc = m_.header(KnownHeader::ChatWebrtcAccepted))
        m_.parts[0].param.set(Param::WebrtcAccepted, *acc);
    }
  }

  void fold_caption_into_attachment() {
    if (m_.delivery_report || m_.parts.size() != 2 || !is_text_part(m_.parts[0])) return;
    auto v = m_.parts[1].viewtype;
    if (v == Viewtype::Unknown || v == Viewtype::Text || v == Viewtype::Call) return;
    // Moved out before clear() destroys both parts; the text and the quote of the first part are
    // copied over for the same reason.
    ParsedPart second = std::move(m_.parts[1]);
    second.text = m_.parts[0].text;
    if (auto q = m_.parts[0].param.get(Param::Quote)) second.param.set(Param::Quote, *q);
    m_.parts.clear();
    m_.parts.push_back(std::move(second));
  }

  // The subject of ordinary mail goes in front of the text.
  Result<void> prepend_subject() {
    AV_TRY(bool bot, ctx_.get_config_bool(Config::Bot));
    auto subject = get_subject(m_);
    if (bot || !subject) return ok();
    bool prepend = true;
    if (!m_.decryption_failed) {
      // A colon at index 2 or 3 is taken for a reply or forward prefix: "Re: x" has it at 2, "Fwd:
      // x" at 3. When decryption failed, none of these checks apply and the subject is shown.
      auto colon = subject->find(':');
      if (colon == 2 || colon == 3 || m_.has_chat_version() ||
          subject->find("Chat:") != std::string::npos)
        prepend = false;
    }
    // Overrides the checks above, so in mail from a list even a reply keeps its subject.
    if (m_.is_list_message() && !m_.has_chat_version()) prepend = true;
    if (prepend && !subject->empty())
      for (auto& p : m_.parts)
        if (!p.text.empty() && !p.is_reaction) {
          p.text = *subject + " \u2013 " + p.text;
          break;
        }
    return ok();
  }

  void mark_forwarded() {
    if (m_.is_forwarded)
      for (auto& p : m_.parts) p.param.set_int(Param::Forwarded, 1);
  }

  // A single attachment may be a voice message, a sticker, or have a duration.
  void refine_single_attachment() {
    if (m_.parts.size() != 1) return;
    auto& p = m_.parts[0];
    if (p.viewtype == Viewtype::Audio && m_.headers.contains("chat-voice-message"))
      p.viewtype = Viewtype::Voice;
    if ((p.viewtype == Viewtype::Image || p.viewtype == Viewtype::Gif) &&
        equals_header(KnownHeader::ChatContent, "sticker"))
      p.viewtype = Viewtype::Sticker;
    if (p.viewtype == Viewtype::Audio || p.viewtype == Viewtype::Voice ||
        p.viewtype == Viewtype::Video)
      if (auto d = m_.header(KnownHeader::ChatDuration))
        if (auto ms = text::parse_int<int32_t>(*d); ms && *ms > 0 && *ms < 86'400'000)
          p.param.set_int(Param::Duration, *ms);
  }

  // A read receipt is wanted only to the sender's own address, and never for own mail:
  // the parse found the sender's address an own one exactly when it found the mail
  // outgoing (an inner From must equal the outer one).
  Result<void> take_receipt_request() {
    if (m_.decryption_failed || m_.parts.empty() || !m_.receipt_request_to) return ok();
    if (!m_.incoming) return ok();
    if (text::ascii_lower(m_.from.addr) == text::ascii_lower(m_.receipt_request_to->addr))
      m_.parts.back().param.set_int(Param::WantsMdn, 1);
    else
      log_warn(ctx_, m_.from.addr + " requested a read receipt to " +
                         m_.receipt_request_to->addr + ", ignoring");
    return ok();
  }

  // After this step parts is empty only for mail with read receipts; other mail gets one text
  // part, empty if there is no usable subject. It runs after prepend_subject, so the subject does
  // not appear twice.
  void add_part_if_empty() {
    if (!m_.parts.empty() || !m_.read_receipts.empty()) return;
    ParsedPart p;
    p.viewtype = Viewtype::Text;
    if (auto s = get_subject(m_); s && !m_.has_chat_version() && !m_.status_update_json)
      p.text = *s;
    m_.add_part(std::move(p));
  }

  void mark_bot_parts() {
    if (m_.is_bot == true)
      for (auto& p : m_.parts) p.param.set(Param::Bot, "1");
  }

  bool equals_header(KnownHeader h, std::string_view value) const {
    const std::string* v = m_.header_ptr(h);
    return v && *v == value;
  }

  ParsedMessage& m_;
  const Context& ctx_;
};

Result<void> post_process(ParsedMessage& m, const Context& ctx) {
  return PostProcessing(m, ctx).run();
}

// Decryption may expand compressed data; allow what a mail of this size can mean.
pgp::Limits decryption_limits(size_t received) {
  pgp::Limits l;
  const size_t cap = mime::Limits{}.max_bytes;
  // A mail of 1 MiB may grow to 64 + 16 = 80 MiB if the cap allows. The cap is the MIME parser's
  // own limit, as the result is parsed next.
  l.max_decompressed = std::min(cap, (size_t{64} << 20) + received * 16);
  return l;
}

}  // namespace

std::string format_size(uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"B",   "KiB", "MiB", "GiB", "TiB",
                                                "PiB", "EiB", "ZiB", "YiB"};
  double v = static_cast<double>(bytes);
  size_t unit = 0;
  // Stops at the last unit, so the index stays inside the table. 1023 prints "1023 B", 1024 prints
  // "1 KiB" and 1536 prints "1.50 KiB".
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return format_with_decimals(v) + " " + std::string(kUnits[unit]);
}

std::optional<std::string> ParsedMessage::header(KnownHeader h) const {
  auto it = headers.find(known_header_name(h));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Points into `headers` and is valid only while that entry exists; null means the header is
// absent.
const std::string* ParsedMessage::header_ptr(KnownHeader h) const {
  auto it = headers.find(known_header_name(h));
  return it == headers.end() ? nullptr : &it->second;
}

// Asked several times for every mail, and nearly always absent: no copies on the way.
const std::string* ParsedMessage::list_header_ptr() const {
  if (auto* v = header_ptr(KnownHeader::ListId)) return v;
  if (auto* v = header_ptr(KnownHeader::ChatListId)) return v;
  // Without a list id, Sender serves as the list header, but only beside a Precedence of exactly
  // "list" or "bulk". Sender alone does not make list mail.
  if (auto* s = header_ptr(KnownHeader::Sender)) {
    auto* prec = header_ptr(KnownHeader::Precedence);
    if (prec && (*prec == "list" || *prec == "bulk")) return s;
  }
  return nullptr;
}

std::optional<std::string> ParsedMessage::list_header() const {
  if (auto* v = list_header_ptr()) return *v;
  return std::nullopt;
}

// An id of the wrong form is treated like a missing one.
std::optional<std::string> ParsedMessage::group_id() const {
  auto v = header(KnownHeader::ChatGroupId);
  if (v && is_valid_group_id(*v)) return v;
  return std::nullopt;
}

void ParsedMessage::add_part(ParsedPart part) {
  // Read at the moment of the call, so parse must set signature_fingerprint before it adds the
  // first part.
  if (signature_fingerprint) part.param.set_int(Param::GuaranteeE2ee, 1);
  parts.push_back(std::move(part));
}

// Accepts 11 to 32 characters, both ends included, from the ASCII letters, digits, "-" and "_".
bool is_valid_group_id(std::string_view id) {
  if (id.size() < 11 || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

// Cuts leading bytes up to 0x20; a subject made of nothing else counts as none. The cast to
// unsigned matters, because the bytes of non-ASCII letters are negative where char is signed and
// would be cut as well.
std::optional<std::string> get_subject(const ParsedMessage& m) {
  auto s = m.header(KnownHeader::Subject);
  if (!s) return std::nullopt;
  size_t b = 0;
  while (b < s->size() && (static_cast<unsigned char>((*s)[b]) <= ' ')) ++b;
  if (b == s->size()) return std::nullopt;
  return s->substr(b);
}

// True for list mail without a valid signature, and for mail with a Sender header even when it is
// signed.
bool rename_forbidden(const ParsedMessage& m) {
  return (m.is_list_message() && !m.signature_fingerprint) || m.headers.contains("sender");
}

// Secrets in a dump of decrypted mail are replaced; the rest stays readable for debugging.
std::string redact_secrets(std::string_view mail) {
  static constexpr std::string_view kSecret[] = {"secure-join-auth", "secure-join-invitenumber",
                                                 "chat-broadcast-secret"};
  std::string out;
  out.reserve(mail.size());
  size_t pos = 0;
  bool in_secret = false;
  while (pos < mail.size()) {
    size_t nl = mail.find('\n', pos);
    // The line keeps its "\n", so lines copied below reproduce the input exactly.
    std::string_view line = mail.substr(pos, nl == std::string_view::npos ? mail.npos : nl - pos + 1);
    pos = nl == std::string_view::npos ? mail.size() : nl + 1;
    // A line that begins with a blank continues the header above it. in_secret lasts until the
    // next line that does not, so a secret folded over several lines is dropped completely.
    bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) {
      in_secret = false;
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = text::ascii_lower(text::trim_ascii(line.substr(0, colon)));
        for (auto s : kSecret)
          if (name == s) in_secret = true;
        if (in_secret) {
          // The name stays as written and the value goes: "Secure-Join-Auth: abc" becomes
          // "Secure-Join-Auth: [redacted]".
          out.append(line.substr(0, colon + 1));
          out += " [redacted]\n";
          continue;
        }
      }
    } else if (in_secret) {
      continue;
    }
    out.append(line);
  }
  return out;
}

bool ParsedMessage::reads_stored_mail(const mime::Part& outer) {
  if (outer.content_type.mime.starts_with("multipart/signed")) return true;
  // For mail from a mailer daemon find_bounced_message may look ids up in msgs. Both ask
  // names_mail_daemon, and they must go on agreeing.
  for (const auto& h : outer.headers)
    if (text::ascii_iequals(h.name, "from") && names_mail_daemon(h.value()))
      return true;
  return false;
}

Result<ParsedMessage> ParsedMessage::parse(Context& ctx, std::span<const uint8_t> body,
                                           std::optional<uint32_t> partial) {
  // 1-3
  AV_TRY(auto outer, mime::parse(as_text(body)));
  return parse(ctx, body, std::move(outer), partial);
}

Result<ParsedMessage> ParsedMessage::parse(Context& ctx, std::span<const uint8_t> body,
                                           mime::Part outer, std::optional<uint32_t> partial) {
  ParsedMessage m;
  m.timestamp_rcvd = ctx.smeared_timestamp().current(unix_time_now());
  m.timestamp_sent = sent_timestamp_from_date(outer.headers, m.timestamp_rcvd, m.timestamp_rcvd);
  std::string hop = hop_lines(outer.headers);

  // 4-5: the outer level
  NameSet removed;
  std::optional<AddressInfo> from;
  std::vector<std::string> outer_autocrypt;
  // The targets refer to fields of m and to locals, so collecting from several levels adds to the
  // same result.
  HeaderTargets outer_targets{m.headers, removed, m.recipients, m.past_members,
                              from,      m.list_post, m.receipt_request_to, &outer_autocrypt};
  collect_headers(ctx, outer_targets, outer);
  // Keeps the headers of a signed child, collected below with the same targets, out of the
  // Autocrypt values.
  outer_targets.autocrypt = nullptr;
  // Avatar and edit headers of the outer level are taken out and their names noted. erase returns
  // the next entry, so the iterator moves on only in the other branch.
  for (auto it = m.headers.begin(); it != m.headers.end();) {
    if (is_avatar_or_edit_header(it->first)) {
      removed.insert(it->first);
      it = m.headers.erase(it);
    } else {
      ++it;
    }
  }

  // 6-7
  AV_TRY(auto outer_type, mime::parse_mime_type(outer.content_type.mime));
  const mime::Part* header_part = &outer;
  mime::MimeType header_type = outer_type;
  // The first child of multipart/signed is the signed content; its headers are added to the outer
  // ones, and its type decides the next step.
  if (outer_type.type == "multipart" && outer_type.subtype == "signed" && !outer.children.empty()) {
    header_part = &outer.children[0];
    m.timestamp_sent = sent_timestamp_from_date(header_part->headers, m.timestamp_sent,
                                                m.timestamp_rcvd);
    collect_headers(ctx, outer_targets, *header_part);
    AV_TRY(header_type, mime::parse_mime_type(header_part->content_type.mime));
  }
  if (header_type.type == "multipart" && header_type.subtype == "mixed" &&
      !header_part->children.empty()) {
    for (const auto& h : header_part->children[0].headers) {
      std::string name = text::ascii_lower(text::trim_ascii(h.name));
      // Avatar and edit headers may stand on the first part of a multipart/mixed and are taken
      // from there unless already present. Message-ID from that part replaces the outer one.
      if (name == "message-id" || (is_avatar_or_edit_header(name) && !m.headers.contains(name)))
        m.headers.insert_or_assign(std::move(name), h.value());
    }
  }

  // 8-10
  if (auto v = take_header(m.headers, "x-microsoft-original-message-id", removed))
    m.headers.insert_or_assign("message-id", std::move(*v));
  // First of two passes: it clears the unprotected level before protected headers are merged, and
  // the second follows if nothing signed those.
  drop_unprotected_security_headers(m.headers, removed);
  // Everything from the DKIM check to the choice of keys needs the sender's address, so the parse
  // ends here without one.
  if (!from) return fail("No from in message");
  m.from = std::move(*from);

  // 11-15
  // The keys and secrets are read only for mail that has something to decrypt.
  const bool to_decrypt = has_encrypted_payload(outer);
  std::vector<SecretKey> secret_keys;
  if (to_decrypt) {
    AV_TRY(secret_keys, self_secret_keyring(ctx));
  }
  AV_TRY(bool dkim_passed, check_authentication_results(ctx, outer.headers, m.from.addr));
  hop += std::string("\n\nDKIM Results: Passed=") + (dkim_passed ? "true" : "false");
  AV_TRY(bool own, ctx.is_own_address(m.from.addr));
  // Judged by the From address alone; whether a signature backs that claim is settled later with
  // the own keys.
  m.incoming = !own;
  std::vector<std::string> autocrypt_values = std::move(outer_autocrypt);

  // 16: decryption
  std::optional<pgp::Message> decrypted;
  std::optional<mime::Part> inner;
  std::optional<Error> failure;
  // The part whose tree becomes the message: the outer mail, the decrypted one, or the content of
  // a signed layer. Null means that decryption failed.
  const mime::Part* walk = &outer;
  bool encrypted = false;
  // The channel secrets are read only for a message that a shared secret may open; a read
  // that fails fails the parse, not the decryption.
  std::optional<Error> secrets_error;
  auto secrets = [&]() -> Result<std::vector<std::string>> {
    auto list = ctx.sql.query_list("SELECT secret FROM broadcast_secrets", {},
                                   [](const Row& r) { return r.get<std::string>(0); });
    // Kept aside as well as returned, so that the check after the call can tell this error from a
    // decryption failure.
    if (!list) secrets_error = list.error();
    return list;
  };
  auto dec = decrypt_message_part_reading_secrets(outer, secret_keys, secrets,
                                                  decryption_limits(body.size()));
  if (secrets_error) return std::unexpected(std::move(*secrets_error));
  // There are three outcomes: an error, an empty result that leaves walk on the outer mail, and a
  // decrypted message.
  if (!dec) {
    log_warn(ctx, "decryption failed: " + dec.error().to_string());
    failure = std::move(dec).error();
    walk = nullptr;
  } else if (*dec) {
    decrypted = std::move(**dec);
    AV_TRY(inner, mime::parse(as_text(decrypted->data)));
    if (std::getenv("AVC_MIME_DEBUG"))
      plog::write(plog::Level::Debug, "mimeparser",
                  "decrypted message mime-body:\n" +
                      redact_secrets(text::repair_utf8(as_text(decrypted->data))),
                  ctx.get_id());
    m.timestamp_sent = sent_timestamp_from_date(inner->headers, m.timestamp_sent, m.timestamp_rcvd);
    // Autocrypt headers inside the encryption replace the outer ones as a whole; if there are none
    // inside, the outer ones stay in use.
    if (auto inner_ac = header_values(inner->headers, "autocrypt"); !inner_ac.empty())
      autocrypt_values = std::move(inner_ac);
    encrypted = true;
    walk = &*inner;
  }

  // 17-18: the sender's key and the signatures
  AV_TRY(auto ac, store_autocrypt_key(ctx, autocrypt_values, m.from.addr, m.incoming));
  m.autocrypt_fingerprint = ac.fingerprint;
  AV_TRY(auto keys, assemble_verification_keys(ctx, m.incoming, ac.key,
                                               decrypted ? &*decrypted : nullptr));
  std::set<Fingerprint> signers;
  if (decrypted) signers = valid_signature_fingerprints(*decrypted, keys);
  // The protected headers stand on the root of what was encrypted: for a client that signs
  // first and encrypts then, the multipart/signed layer, not the text inside it.
  const mime::Part* protected_root = walk;
  if (walk && walk->content_type.mime == "multipart/signed" && walk->children.size() == 2) {
    const auto& content = walk->children[0];
    auto sig = walk->children[1].bytes();
    // The signature covers the content byte for byte, its own headers included, so it is checked
    // against the raw text and not the decoded body.
    auto raw = content.raw();
    if (sig && raw) {
      auto found = valid_detached_signature_fingerprints(
          std::span(reinterpret_cast<const uint8_t*>(raw->data()), raw->size()), as_text(*sig),
          keys);
      signers.insert(found.begin(), found.end());
    }
    // The content is shown whether or not the signature held; a bad signature merely adds no
    // signer.
    walk = &content;
  }

  // 19: the protected level
  if (walk && encrypted) {
    if (!signers.empty()) {
      // Once the protected level is signed, an outer Subject or List-Id must not fill in for one
      // that is missing inside.
      take_header(m.headers, "subject", removed);
      take_header(m.headers, "list-id", removed);
    }
    // Collected apart from m.from, so that the two addresses can be compared before the protected
    // one takes over.
    std::optional<AddressInfo> protected_from;
    HeaderTargets inner_targets{m.headers, removed, m.recipients, m.past_members,
                                protected_from, m.list_post, m.receipt_request_to};
    collect_headers(ctx, inner_targets, *protected_root);
    if (!signers.empty()) {
      // Needs the recipients of the protected level, which the call above has just added, and runs
      // only for signed mail.
      AV_TRY(m.gossiped_keys,
             store_gossip_keys(ctx, header_values(inner->headers, "autocrypt-gossip"),
                               m.recipients, m.from.addr));
    }
    if (protected_from) {
      if (!address_equals(protected_from->addr, m.from.addr)) {
        log_warn(ctx, "From header in encrypted part doesn't match the outer one");
        return fail("From header is forged");
      }
      m.from = std::move(*protected_from);
    }
  }
  // 20-22
  if (signers.empty()) drop_unprotected_security_headers(m.headers, removed);
  // A signature on unencrypted mail does not count, so add_part does not set Param::GuaranteeE2ee
  // for it.
  if (!encrypted) signers.clear();
  m.decryption_failed = walk == nullptr;
  // With several valid signers the greatest in set order is recorded, so the order of the
  // signatures has no influence.
  if (!signers.empty()) m.signature_fingerprint = *signers.rbegin();
  m.hop_info = std::move(hop);

  // 23-25
  if (partial) {
    AV_CHECK(build_partial_download_stub(m, ctx, *partial));
  } else if (walk) {
    AV_CHECK(walk_mime_tree(m, ctx, *walk, false));
  } else {
    ParsedPart p;
    p.viewtype = Viewtype::Text;
    p.text = std::string(kUndecryptableText);
    p.raw_text = p.text;
    // failure is set wherever walk became null, so it holds a value in this branch.
    p.error = "Decrypting failed: " + failure->to_string();
    m.add_part(std::move(p));
  }
  AV_CHECK(post_process(m, ctx));
  // Moved out last: inner was parsed from these bytes, and the steps above still use inner.
  if (decrypted) m.decrypted_body = std::move(decrypted->data);
  return m;
}

}  // namespace avelin
