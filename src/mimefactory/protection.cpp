// Header protection: which headers travel outside, hidden or protected; the HP marks;
// Autocrypt-Gossip and its bookkeeping.
#include <algorithm>
#include <random>

#include "base/text.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "e2ee/aheader.hpp"
#include "mimefactory/internal.hpp"
#include "sql/pool/connection.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// Inclusive upper bound of the offset drawn in shifted_date. Taken as seconds it is 6 * 86400 - 1,
// just under six days.
constexpr int64_t kMaxDateShift = 518399;

// Names matched here go to the hidden list alone, in encrypted and plain mails alike, so no outer
// copy of them exists. The comparison is exact, so the argument must already be lower-cased.
bool protected_avatar_or_edit_header(std::string_view lower) {
  return lower == "chat-user-avatar" || lower == "chat-group-avatar" || lower == "chat-delete" ||
         lower == "chat-edit";
}

int64_t shifted_date(int64_t date) {
  // One generator per thread, seeded on first use, so concurrent renders share no generator state
  // and need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  int64_t offset = std::uniform_int_distribution<int64_t>(0, kMaxDateShift)(rng);
  // Subtracting first could overflow for dates near INT64_MIN. The offset is never negative, so
  // INT64_MIN + offset cannot overflow.
  if (date < INT64_MIN + offset) return INT64_MIN;
  return date - offset;
}

}  // namespace

// Walks the headers once and keeps their order within each list; one header may land in several.
// An encrypted "Subject: Hello" stays whole in protected_ while outer gets "[...]"; unencrypted,
// both lists hold "Hello".
Result<SplitHeaders> split_headers(const HeaderList& headers, const OutgoingMimeBuilder& b,
                                   bool is_encrypted, bool is_secure_join) {
  SplitHeaders s;
  s.outer.push_back(mime::OutHeader{"MIME-Version", mime::HeaderValue::raw("1.0")});
  for (const auto& e : headers) {
    std::string lower = text::ascii_lower(e.name);
    // Tested before the encrypted fallback, which would otherwise leave an encrypted mail without
    // an outer Message-ID.
    if (lower == "message-id") {
      s.hidden.push_back(e);
      s.outer.push_back(e);
    } else if (protected_avatar_or_edit_header(lower)) {
      s.hidden.push_back(e);
    } else if (lower == "from") {
      // A plain secure-join mail gets no protected From. The outer From carries the bare address
      // in every case, so the display name appears only in the protected copy.
      if (is_encrypted || !is_secure_join) s.protected_.push_back(e);
      mime::Mailbox bare;
      bare.addr = b.own_address;
      s.outer.push_back(mime::OutHeader{e.name, mime::HeaderValue::address(bare)});
    } else if (lower == "to") {
      s.protected_.push_back(e);
      s.outer.push_back(is_encrypted
                            ? mime::OutHeader{"To", mime::HeaderValue::group("hidden-recipients")}
                            : e);
    } else if (lower == "chat-broadcast-secret") {
      // check_plain_secrets does not look at this header; the refusal for plain mails happens
      // here.
      if (!is_encrypted) return fail("Message is unecrypted, cannot include broadcast secret");
      s.protected_.push_back(e);
    } else if (is_encrypted && lower == "date") {
      s.protected_.push_back(e);
      // The outer date is computed from the builder's timestamp, while the protected copy keeps
      // the exact one. An offset of 3600 puts the outer date one hour early.
      AV_TRY(std::string date, mime::format_date(shifted_date(b.date_timestamp)));
      s.outer.push_back(mime::OutHeader{"Date", mime::HeaderValue::raw(date)});
    } else if (is_encrypted) {
      // Encrypted headers stay inside by default: a newly introduced header becomes visible
      // outside only if it is added to the list below.
      s.protected_.push_back(e);
      if (lower == "subject") {
        s.outer.push_back(mime::OutHeader{"Subject", mime::HeaderValue::raw("[...]")});
      } else if (lower == "in-reply-to" || lower == "references" || lower == "auto-submitted" ||
                 lower == "chat-version" || lower == "autocrypt-setup-message") {
        s.outer.push_back(e);
      }
    } else {
      s.protected_.push_back(e);
      s.outer.push_back(e);
    }
  }
  return s;
}

// Of the secure-join steps, only the two opening requests may travel in plain mail. Values are
// compared case-sensitively, names are not.
Result<void> check_plain_secrets(const HeaderList& headers) {
  for (const auto& e : headers) {
    std::string lower = text::ascii_lower(e.name);
    if (lower == "secure-join-auth")
      return fail("Message is unencrypted, cannot include the secure-join authentication code");
    if (lower == "secure-join" && e.value.value() != "vc-request" &&
        e.value.value() != "vg-request")
      return fail("Message is unencrypted, cannot include secure-join step " +
                  text::quoted(e.value.value()));
  }
  return ok();
}

void mark_protected(mime::OutPart& part, bool hp, std::string_view hp_value) {
  part.param("protected-headers", "v1");
  if (hp) part.param("hp", std::string(hp_value));
}

Result<HeaderList> gossip_headers(const Context& ctx, const OutgoingMimeBuilder& b,
                                  GossipRecord& record) {
  HeaderList out;
  const auto* cm = std::get_if<ChatMessagePayload>(&b.payload);
  if (!cm || !b.peer_keys) return out;
  SystemMessage cmd = cm->msg.param.get_cmd();
  if (cm->chat.typ == Chattype::OutBroadcast && cmd != SystemMessage::MemberAddedToGroup &&
      cmd != SystemMessage::MemberRemovedFromGroup)
    return out;
  AV_TRY(int64_t period, ctx.get_config_i64(Config::GossipPeriod));
  int64_t now = unix_time_now();
  // With a single key, gossip is due only if BccSelf is set; member additions and secure-join
  // messages bypass this test below.
  bool eligible = b.peer_keys->size() > 1;
  if (!eligible) {
    AV_TRY(eligible, ctx.get_config_bool(Config::BccSelf));
  }
  record.chat_id = cm->chat.id;
  record.timestamp = now;
  for (const auto& [addr, key] : *b.peer_keys) {
    std::string fpr = key_fingerprint(key).hex();
    bool gossip = false;
    if (cmd == SystemMessage::MemberAddedToGroup || cmd == SystemMessage::SecurejoinMessage) {
      gossip = true;
    } else if (eligible) {
      AV_TRY(auto last, ctx.sql.query_value<int64_t>(
                            "SELECT timestamp FROM gossip_timestamp WHERE chat_id=? AND "
                            "fingerprint=?",
                            {cm->chat.id, fpr}));
      // With period 100 and last 1000, gossip is due at 1100 but not at 1099. It is also due at
      // 999, because a clock set back would otherwise suppress it until time caught up.
      gossip = !last || period == 0 || now >= *last + period || now < *last;
    }
    if (!gossip) continue;
    AutocryptHeader ah{addr, key, EncryptPreference::NoPreference};
    out.push_back(mime::OutHeader{"Autocrypt-Gossip", mime::HeaderValue::raw(ah.to_string())});
    record.fingerprints.push_back(std::move(fpr));
  }
  return out;
}

std::string gossip_fingerprints_text(const GossipRecord& gossip) {
  std::string out;
  for (const auto& fpr : gossip.fingerprints) {
    if (!out.empty()) out += ' ';
    out += fpr;
  }
  return out;
}

// Inverse of gossip_fingerprints_text. Empty pieces are dropped, so "A  B" yields A and B, and an
// empty string yields no fingerprints.
GossipRecord gossip_record_of_row(ChatId chat_id, std::string_view fingerprints,
                                  int64_t timestamp) {
  GossipRecord g{chat_id, {}, timestamp};
  size_t start = 0;
  while (start < fingerprints.size()) {
    size_t end = std::min(fingerprints.find(' ', start), fingerprints.size());
    if (end > start) g.fingerprints.emplace_back(fingerprints.substr(start, end - start));
    start = end + 1;
  }
  return g;
}

// Runs on the caller's connection, so it can join a transaction already open there. A repeated
// chat and fingerprint pair overwrites the stored timestamp.
Result<void> record_gossip(Connection& conn, const GossipRecord& gossip) {
  for (const auto& fpr : gossip.fingerprints)
    AV_CHECK(conn.execute(
        "INSERT INTO gossip_timestamp (chat_id, fingerprint, timestamp) VALUES (?, ?, ?) ON "
        "CONFLICT (chat_id, fingerprint) DO UPDATE SET timestamp=excluded.timestamp",
        {gossip.chat_id, fpr, gossip.timestamp}));
  return ok();
}

Result<void> record_gossip(Context& ctx, const GossipRecord& gossip) {
  if (gossip.fingerprints.empty()) return ok();
  return ctx.sql.transaction([&](Connection& c) { return record_gossip(c, gossip); });
}

}  // namespace avelin
