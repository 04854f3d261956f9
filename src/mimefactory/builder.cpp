// Building an outgoing mail: recipients, announced members, keys, and read receipts.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <set>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "config/config.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "log/log.hpp"
#include "mimefactory/internal.hpp"
#include "mimefactory/mimefactory.hpp"
#include "peer_channels/endpoint.hpp"
#include "tools/saturating.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

constexpr int64_t kPastMemberWindow = 60 * 24 * 3600;
constexpr int64_t kSelfAvatarResend = 14 * 24 * 3600;

bool contains_addr(const std::vector<std::pair<std::string, std::string>>& list,
                   std::string_view addr) {
  std::string lower = unicode::to_lower(addr);
  return std::ranges::any_of(list, [&](const auto& e) { return unicode::to_lower(e.second) == lower; });
}

struct MemberRow {
  std::string authname;
  std::string addr;
  std::string fingerprint;
  ContactId id{};
  int64_t add_timestamp = 0;
  int64_t remove_timestamp = 0;
  std::optional<std::vector<uint8_t>> public_key;
  std::optional<int64_t> origin;  // none without a contact row
};

// What one member contributes to the fingerprint list; none when it has no fingerprint.
std::optional<std::string> member_fingerprint(const MemberRow& row, const std::string& own_fpr) {
  if (!row.fingerprint.empty()) return row.fingerprint;
  if (row.id == kSelfContactId) return own_fpr;
  return std::nullopt;
}

constexpr std::string_view kMixedFingerprints =
    "If some past member is a key-contact, all other past members should be key-contacts too";

}  // namespace

std::string recipients_list_text(const std::vector<std::string>& addrs) {
  std::string out = "[";
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (i) out += ", ";
    out += text::quoted(addrs[i]);
  }
  return out + "]";
}

bool attaches_profile_data(const Params& param) {
  if (param.get_cmd() != SystemMessage::SecurejoinMessage) return true;
  std::string step = param.get(Param::Arg).value_or("");
  return step == "vg-request-with-auth" || step == "vc-request-with-auth" ||
         step == "vg-member-added" || step == "vc-contact-confirm";
}

bool is_first_securejoin_request(const Params& param) {
  if (param.get_cmd() != SystemMessage::SecurejoinMessage) return false;
  std::string step = param.get(Param::Arg).value_or("");
  return step == "vc-request" || step == "vg-request";
}

Result<std::optional<std::string>> broadcast_member_change_param(const Params& param,
                                                                 Chattype typ) {
  SystemMessage cmd = param.get_cmd();
  if (typ != Chattype::OutBroadcast ||
      (cmd != SystemMessage::MemberAddedToGroup && cmd != SystemMessage::MemberRemovedFromGroup))
    return std::optional<std::string>{};
  auto h = param.get(Param::Arg4);
  if (!h) return fail("Missing removed/added member");
  return h;
}

bool is_channel_post(const Params& param, Chattype typ) {
  if (typ != Chattype::OutBroadcast) return false;
  auto change = broadcast_member_change_param(param, typ);
  return change && !change->has_value();
}

namespace {

// The gathering of one outgoing chat message's builder, in the read transaction that
// `for_message` opens: the chat, the sender's names, the recipients with their keys, the
// references and the profile extras.
class MessageBuilderGathering {
 public:
  MessageBuilderGathering(Context& ctx, const Message& msg, std::string own_fpr, int64_t now,
                          OutgoingMimeBuilder& b)
      : ctx_(ctx),
        msg_(msg),
        mp_(msg.param),
        own_fpr_(std::move(own_fpr)),
        now_(now),
        profile_(attaches_profile_data(msg.param)),
        unencrypted_(msg.param.get_int(Param::SecurejoinSwitch).value_or(0) != 0),
        b_(b) {}

  Result<void> run() {
    AV_TRY(loaded_, Chat::load_from_db(ctx_, msg_.chat_id));
    channel_post_ = is_channel_post(mp_, loaded_->typ);
    AV_CHECK(check_unencrypted_allowed());
    AV_CHECK(take_sender_names());
    AV_CHECK(take_recipients());
    AV_CHECK(take_references());
    AV_CHECK(take_profile_extras());
    AV_CHECK(check_member_timestamps());
    AV_TRY(b_.realtime_topic, load_gossip_topic(ctx_, msg_.id));
    return ok();
  }

  Chat take_chat() { return std::move(*loaded_); }

 private:
  const Chat& chat() const { return *loaded_; }

  // Only the very first handshake requests may travel in clear; anything else would let
  // one parameter strip the encryption of a whole chat. The setup message to oneself is the
  // other exception: its key is encrypted with the setup code, and the other client has no
  // key yet.
  Result<void> check_unencrypted_allowed() const {
    const bool setup_message = mp_.get_cmd() == SystemMessage::AutocryptSetupMessage &&
                               mp_.get_bool(Param::SetupMessageSwitch).value_or(false) &&
                               chat().is_self_talk();
    if (unencrypted_ && !is_first_securejoin_request(mp_) && !setup_message)
      return fail(
          "Parameter u (send unencrypted) is allowed only on the first secure-join requests");
    return ok();
  }

  Result<void> take_sender_names() {
    AV_TRY(b_.own_address, ctx_.get_configured_addr());
    AV_TRY(auto displayname, ctx_.get_config(Config::Displayname));
    if (auto o = mp_.get(Param::OverrideSenderName)) {
      b_.own_display_name = *o;
      b_.sender_display_name = displayname.value_or("");
    } else if (profile_) {
      b_.own_display_name = displayname.value_or("");
    }
    return ok();
  }

  Result<void> take_recipients() {
    if (chat().is_self_talk()) {
      b_.to.emplace_back(b_.own_display_name, b_.own_address);
      encrypt_ = !unencrypted_;
      if (encrypt_) b_.peer_keys.emplace();
      return ok();
    }
    if (chat().typ == Chattype::Mailinglist) {
      auto post = chat().param.get(Param::ListPost);
      if (!post) return fail("Can't write to mailinglist without ListPost param");
      b_.to.emplace_back("", *post);
      b_.smtp_recipients.push_back(*post);
      return ok();
    }
    AV_CHECK(decide_encryption());
    AV_TRY(auto rows, load_members());
    AV_CHECK(sort_members(rows));
    AV_CHECK(align_member_lists());
    AV_CHECK(raise_recipient_origins());
    AV_CHECK(decide_read_receipt_request());
    return choose_keys();
  }

  Result<void> decide_encryption() {
    if (unencrypted_) {
      encrypt_ = false;
    } else if (mp_.get_int(Param::GuaranteeE2ee).value_or(0) != 0) {
      encrypt_ = true;
    } else {
      AV_TRY(encrypt_, chat().is_encrypted(ctx_));
    }
    return ok();
  }

  Result<std::vector<MemberRow>> load_members() const {
    return ctx_.sql.query_list(
        "SELECT c.authname, c.addr, c.fingerprint, c.id, cc.add_timestamp, "
        "cc.remove_timestamp, k.public_key, c.origin FROM chats_contacts cc "
        "LEFT JOIN contacts c ON cc.contact_id=c.id "
        "LEFT JOIN public_keys k ON k.fingerprint=c.fingerprint "
        "WHERE cc.chat_id=? AND (cc.contact_id>9 OR (cc.contact_id=1 AND ?)) ORDER BY "
        "cc.add_timestamp DESC",
        {chat().id, chat().typ == Chattype::Group}, [](const Row& row) -> Result<MemberRow> {
          MemberRow r;
          AV_TRY(auto authname, row.get<std::optional<std::string>>(0));
          AV_TRY(auto addr, row.get<std::optional<std::string>>(1));
          AV_TRY(auto fpr, row.get<std::optional<std::string>>(2));
          AV_TRY(auto id, row.get<std::optional<int64_t>>(3));
          AV_TRY(r.add_timestamp, row.get<int64_t>(4));
          AV_TRY(r.remove_timestamp, row.get<int64_t>(5));
          AV_TRY(r.public_key, row.get<std::optional<std::vector<uint8_t>>>(6));
          AV_TRY(r.origin, row.get<std::optional<int64_t>>(7));
          r.authname = authname.value_or("");
          r.addr = addr.value_or("");
          r.fingerprint = fpr.value_or("");
          r.id = static_cast<ContactId>(id.value_or(0));
          return r;
        });
  }

  void add_key(const MemberRow& row, const std::string& addr,
               const std::optional<PublicKey>& key) {
    if (key) {
      keys_.emplace_back(addr, *key);
      return;
    }
    if (row.id == kSelfContactId || channel_post_) return;
    missing_key_.push_back(addr);
    if (encrypt_) log_warn(ctx_, "Missing key for " + addr);
  }

  // Each member goes to To or, removed within the window, to the past members.
  Result<void> sort_members(const std::vector<MemberRow>& rows) {
    std::optional<std::string> notify;
    if (mp_.get_cmd() == SystemMessage::MemberRemovedFromGroup) notify = mp_.get(Param::Arg);
    for (const MemberRow& row : rows) {
      std::optional<PublicKey> key;
      if (row.public_key) {
        AV_TRY(PublicKey k, public_key_from_bytes(*row.public_key));
        // The keys subsystem's choice of subkey (flags, expiry, revocation) decides whether
        // a stored key can be used at all.
        if (k.encryption_subkey(now_)) key = std::move(k);
      }
      AV_TRY(auto change, broadcast_member_change_param(mp_, chat().typ));
      if (change && *change != row.fingerprint) continue;
      std::string addr = row.id == kSelfContactId ? b_.own_address : row.addr;
      std::string name = profile_ ? row.authname : "";
      if (row.add_timestamp < row.remove_timestamp) {
        if (now_ >= saturating_add(row.remove_timestamp, kPastMemberWindow) ||
            contains_addr(b_.past_members, addr))
          continue;
        if (notify && addr == *notify) {
          if (row.id != kSelfContactId) b_.smtp_recipients.push_back(addr);
          add_key(row, addr, key);
        }
        if (!channel_post_) {
          b_.past_members.emplace_back(name, addr);
          past_timestamps_.push_back(row.remove_timestamp);
          if (encrypt_) past_fprs_.push_back(member_fingerprint(row, own_fpr_));
        }
      } else {
        if (!contains_addr(b_.to, addr)) {
          if (row.id != kSelfContactId) b_.smtp_recipients.push_back(addr);
          if (!channel_post_) {
            b_.to.emplace_back(name, addr);
            if (encrypt_) to_fprs_.push_back(member_fingerprint(row, own_fpr_));
            b_.member_timestamps.push_back(row.add_timestamp);
          }
        }
        if (row.origin && *row.origin < static_cast<int64_t>(Origin::OutgoingRecipient))
          to_raise_.insert(row.id);
        add_key(row, addr, key);
      }
    }
    return ok();
  }

  // The own address leaves a To of several; the timestamps and fingerprints of To and the
  // past members become one list each.
  Result<void> align_member_lists() {
    if (b_.member_timestamps.size() < b_.to.size())
      return fail("member_timestamps.len() (" + std::to_string(b_.member_timestamps.size()) +
                  ") < to.len() (" + std::to_string(b_.to.size()) + ")");
    if (b_.to.size() > 1) {
      auto it =
          std::ranges::find_if(b_.to, [&](const auto& e) { return e.second == b_.own_address; });
      if (it != b_.to.end()) {
        size_t pos = static_cast<size_t>(it - b_.to.begin());
        b_.to.erase(it);
        b_.member_timestamps.erase(b_.member_timestamps.begin() + static_cast<ptrdiff_t>(pos));
        if (encrypt_) to_fprs_.erase(to_fprs_.begin() + static_cast<ptrdiff_t>(pos));
      }
    }
    b_.member_timestamps.insert(b_.member_timestamps.end(), past_timestamps_.begin(),
                                past_timestamps_.end());
    if (!encrypt_) return ok();
    // The receiver pairs the n-th fingerprint with the n-th address of To and the past
    // members: the list is all of them or none, never a shorter list that shifts pairs.
    to_fprs_.insert(to_fprs_.end(), past_fprs_.begin(), past_fprs_.end());
    size_t known = static_cast<size_t>(
        std::ranges::count_if(to_fprs_, [](const auto& f) { return f.has_value(); }));
    if (known != 0 && known != to_fprs_.size()) return fail(std::string(kMixedFingerprints));
    if (known != 0)
      for (auto& f : to_fprs_) b_.member_fingerprints.push_back(std::move(*f));
    return ok();
  }

  Result<void> raise_recipient_origins() const {
    if (to_raise_.empty()) return ok();
    std::vector<ContactId> ids(to_raise_.begin(), to_raise_.end());
    return scaleup_origin(ctx_, ids, Origin::OutgoingRecipient);
  }

  Result<void> decide_read_receipt_request() {
    AV_TRY(auto mdns, ctx_.get_explicit_config_bool(Config::MdnsEnabled));
    bool mdns_enabled = true;
    if (mdns) {
      mdns_enabled = *mdns;
    } else {
      AV_TRY(bool bot, ctx_.get_config_bool(Config::Bot));
      mdns_enabled = !bot;
    }
    b_.request_read_receipt = !mp_.is_system_message() &&
                              mp_.get_int(Param::SendJobSwitch).value_or(0) == 0 && mdns_enabled;
    return ok();
  }

  // Members without a usable key are left out of an encrypted mail, and named.
  Result<void> choose_keys() {
    if (!encrypt_) return ok();
    if (channel_post_) {
      b_.peer_keys.emplace();
      return ok();
    }
    if (keys_.empty() && !b_.smtp_recipients.empty())
      return fail("No recipient keys are available, cannot encrypt to " +
                  recipients_list_text(b_.smtp_recipients) + ".");
    std::erase_if(b_.smtp_recipients, [&](const std::string& a) {
      return std::ranges::find(missing_key_, a) != missing_key_.end();
    });
    b_.skipped_recipients = missing_key_;
    b_.peer_keys = std::move(keys_);
    return ok();
  }

  Result<void> take_references() {
    AV_TRY(auto refs,
           ctx_.sql.query_row(
               "SELECT mime_in_reply_to, IFNULL(mime_references, '') FROM msgs WHERE id=?",
               {msg_.id}, [](const Row& row) -> Result<std::pair<std::string, std::string>> {
                 AV_TRY(auto irt, row.get<std::optional<std::string>>(0));
                 AV_TRY(auto r, row.get<std::string>(1));
                 return std::pair{irt.value_or(""), std::move(r)};
               }));
    b_.in_reply_to = refs.first;
    b_.references = split_references(refs.second);
    return ok();
  }

  // The status line, and the avatar when a member has not had it for a while.
  Result<void> take_profile_extras() {
    if (!profile_) return ok();
    AV_TRY(auto status, ctx_.get_config(Config::Selfstatus));
    b_.self_status = status.value_or("");
    if (!b_.peer_keys) return ok();
    auto stale = ctx_.sql.query_list(
        "SELECT c.selfavatar_sent FROM chats_contacts cc LEFT JOIN contacts c ON "
        "c.id=cc.contact_id WHERE cc.chat_id=? AND cc.contact_id!=? AND cc.add_timestamp >= "
        "cc.remove_timestamp",
        {chat().id, kSelfContactId},
        [](const Row& row) { return row.get<std::optional<int64_t>>(0); });
    if (!stale) {
      log_warn(ctx_, "should_attach_selfavatar: cannot get selfavatar state: " +
                         stale.error().to_string() + ".");
    } else {
      b_.attach_self_avatar = std::ranges::any_of(
          *stale, [&](const auto& v) { return v.value_or(0) < now_ - kSelfAvatarResend; });
    }
    return ok();
  }

  Result<void> check_member_timestamps() const {
    if (!b_.member_timestamps.empty() &&
        b_.member_timestamps.size() != b_.to.size() + b_.past_members.size())
      return fail("to.len() (" + std::to_string(b_.to.size()) + ") + past_members.len() (" +
                  std::to_string(b_.past_members.size()) + ") != member_timestamps.len() (" +
                  std::to_string(b_.member_timestamps.size()) + ")");
    return ok();
  }

  Context& ctx_;
  const Message& msg_;
  const Params& mp_;
  const std::string own_fpr_;
  const int64_t now_;
  const bool profile_;
  const bool unencrypted_;
  OutgoingMimeBuilder& b_;
  std::optional<Chat> loaded_;
  bool channel_post_ = false;
  bool encrypt_ = false;
  std::vector<std::pair<std::string, PublicKey>> keys_;
  std::vector<std::string> missing_key_;
  std::vector<int64_t> past_timestamps_;
  // One entry per `to` and `past_members` entry, so that the two lists can be checked for
  // alignment at the end.
  std::vector<std::optional<std::string>> to_fprs_, past_fprs_;
  // The recipients whose contacts stand below the origin a send gives them.
  std::set<ContactId> to_raise_;
};

}  // namespace

async::Task<OutgoingMimeBuilder> OutgoingMimeBuilder::for_message(Context& ctx, Message msg) {
  // The own fingerprint first, as it may wait (for a key being made): the chat, the
  // recipients, their keys, the references and the avatar state after it are a handful of
  // small reads, and one read transaction serves them all.
  int64_t now = unix_time_now();
  auto own_fpr_r = co_await self_fingerprint(ctx);
  AV_CO_TRY(std::string own_fpr, std::move(own_fpr_r));
  OutgoingMimeBuilder b;
  MessageBuilderGathering gathering(ctx, msg, std::move(own_fpr), now, b);
  AV_CO_CHECK(ctx.sql.with_shared_read([&]() -> Result<void> { return gathering.run(); }));
  if (msg.param.get_cmd() == SystemMessage::IrohNodeAddr) {
    AV_CO_TRY(auto pc, co_await get_or_init_peer_channels(ctx));
    b.node_addr = p2p::to_json(pc->get_node_address());
  }
  b.date_timestamp = msg.timestamp_sort;
  Chat chat = gathering.take_chat();
  b.payload = ChatMessagePayload{std::move(msg), std::move(chat)};
  co_return b;
}

async::Task<OutgoingMimeBuilder> OutgoingMimeBuilder::for_read_receipt(
    Context& ctx, ContactId contact_id, std::string rfc724_mid,
    std::vector<std::string> additional_msg_ids) {
  AV_CO_TRY(Contact contact, Contact::get_by_id(ctx, contact_id));
  OutgoingMimeBuilder b;
  b.payload = ReadReceiptPayload{std::move(rfc724_mid), std::move(additional_msg_ids)};
  AV_CO_TRY(b.own_address, ctx.get_configured_addr());
  // A receipt is no message of a chat: taking a message time would push the next own
  // messages further ahead of the clock.
  b.date_timestamp = ctx.smeared_timestamp().current();
  if (contact.fingerprint && !contact.fingerprint->empty()) {
    AV_CO_TRY(auto key, contact.peer_public_key(ctx));
    if (key && key->encryption_subkey(unix_time_now())) {
      b.peer_keys.emplace();
      b.peer_keys->emplace_back(contact.addr, std::move(*key));
    } else {
      // Encrypting to the own key alone would make the receipt unreadable for its one
      // recipient; a signed plain receipt reveals only Message-IDs that the acknowledged
      // mails already show in their outer headers.
      b.sign_plain_receipt = true;
      b.skipped_recipients.push_back(contact.addr);
    }
  }
  b.smtp_recipients.push_back(contact.addr);
  b.to.emplace_back("", contact.addr);
  co_return b;
}

}  // namespace avelin
