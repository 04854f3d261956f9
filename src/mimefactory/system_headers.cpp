// Headers of the chat, of groups and of system messages.
#include <charconv>

#include "config/config.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "mimefactory/internal.hpp"

namespace avelin {

namespace {

// std::from_chars rejects a leading plus, so one is removed first. The whole text must be
// consumed: "+12" gives 12, while "12x", an empty string and out-of-range numbers give nullopt.
std::optional<int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string quoted_step(std::string_view step) { return "\"" + std::string(step) + "\""; }

}  // namespace

// Appends to h and may set replacement, which is otherwise left as the caller passed it. The group
// switch runs first and only for group-like chats; the second switch applies to every chat type.
// On failure, headers already appended stay in h.
Result<void> add_system_headers(const Context& ctx, const Chat& chat, const Message& msg,
                                HeaderList& h, const std::optional<std::string>& group_image,
                                bool is_encrypted, std::optional<std::string>& replacement) {
  auto raw = [&](std::string name, std::string v) {
    h.push_back(mime::OutHeader{std::move(name), mime::HeaderValue::raw(std::move(v))});
  };
  auto text = [&](std::string name, std::string v) {
    h.push_back(mime::OutHeader{std::move(name), mime::HeaderValue::text(std::move(v))});
  };
  const Params& p = msg.param;
  const SystemMessage cmd = p.get_cmd();
  // Includes InBroadcast, unlike the test of the same name in compute_subject.
  const bool group_like = chat.typ == Chattype::Group || chat.typ == Chattype::OutBroadcast ||
                          chat.typ == Chattype::InBroadcast;

  if (chat.typ == Chattype::Single || chat.typ == Chattype::Group) {
    AV_TRY(auto prot, ctx.sql.query_value<int64_t>("SELECT protected FROM chats WHERE id=?",
                                                   {chat.id}));
    if (prot.value_or(0) != 0) {
      // Counts members without a verifier; ids up to 9 are ignored. The LEFT JOIN together with
      // IFNULL makes a member whose contact row is missing count as unverified, so one such row
      // already withholds Chat-Verified.
      AV_TRY(size_t unverified,
             ctx.sql.count("SELECT COUNT(*) FROM chats_contacts cc LEFT JOIN contacts c ON "
                           "c.id=cc.contact_id WHERE cc.chat_id=? AND cc.contact_id>9 AND "
                           "IFNULL(c.verifier, 0)=0",
                           {chat.id}));
      if (unverified == 0) raw("Chat-Verified", "1");
    }
  }

  if (group_like) {
    // Broadcasts get no Chat-Group-ID; render puts their grpid into Chat-List-ID.
    if (chat.typ == Chattype::Group && !chat.grpid.empty()) raw("Chat-Group-ID", chat.grpid);
    text("Chat-Group-Name", chat.name);
    if (auto g = chat.param.get(Param::GroupNameTimestamp))
      if (auto ts = parse_i64(*g)) text("Chat-Group-Name-Timestamp", std::to_string(*ts));
    std::string e = p.get(Param::Arg).value_or("");
    std::string hh = p.get(Param::Arg4).value_or("");
    switch (cmd) {
      case SystemMessage::GroupNameChanged:
        text("Chat-Group-Name-Changed", e);
        break;
      case SystemMessage::GroupImageChanged:
        text("Chat-Content", "group-avatar-changed");
        // "0" announces that the image was removed. If there is an image, the block at the end
        // writes this header instead, so the two never both appear.
        if (!group_image && is_encrypted) raw("Chat-Group-Avatar", "0");
        break;
      case SystemMessage::MemberAddedToGroup:
        if (!e.empty()) raw("Chat-Group-Member-Added", e);
        if (!hh.empty()) raw("Chat-Group-Member-Added-Fpr", hh);
        // Only the lowest bit of Arg2 matters: 1 and 3 add the secure-join step, 0 and 2 do not.
        // Comparing with 0 rather than 1 also covers negative odd values, whose remainder is -1.
        if (p.get_i64(Param::Arg2).value_or(0) % 2 != 0) {
          log_info(ctx, "Sending secure-join message " + quoted_step("vg-member-added") + ".");
          raw("Secure-Join", "vg-member-added");
        }
        replacement = "I added member " + e + ".";
        break;
      case SystemMessage::MemberRemovedFromGroup: {
        if (!e.empty()) raw("Chat-Group-Member-Removed", e);
        if (!hh.empty()) raw("Chat-Group-Member-Removed-Fpr", hh);
        AV_TRY(auto self, ctx.get_config(Config::ConfiguredAddr));
        // Removing one's own configured address is worded as leaving; any other address is worded
        // as removing a member.
        replacement = e == self.value_or("") ? std::string("I left the group.")
                                             : "I removed member " + e + ".";
        break;
      }
      default:
        break;
    }
  }

  switch (cmd) {
    case SystemMessage::AutocryptSetupMessage:
      raw("Autocrypt-Setup-Message", "v1");
      replacement = "Autocrypt Setup Message";
      break;
    case SystemMessage::SecurejoinMessage: {
      std::string step = p.get(Param::Arg).value_or("");
      // Without a step no secure-join header is written at all, even if the other arguments are
      // set.
      if (step.empty()) break;
      log_info(ctx, "Sending secure-join message " + quoted_step(step) + ".");
      raw("Secure-Join", step);
      std::string f = p.get(Param::Arg2).value_or("");
      if (!f.empty()) {
        // The same argument travels under two names depending on the step. Secure-Join-Auth is
        // refused by check_plain_secrets in plain mails, so these two steps need encryption.
        if (step == "vg-request-with-auth" || step == "vc-request-with-auth")
          text("Secure-Join-Auth", f);
        else
          text("Secure-Join-Invitenumber", f);
      }
      std::string g = p.get(Param::Arg3).value_or("");
      if (!g.empty()) raw("Secure-Join-Fingerprint", g);
      // Written whenever Arg4 is present, even if empty, unlike the arguments above.
      if (auto grp = p.get(Param::Arg4)) raw("Secure-Join-Group", *grp);
      break;
    }
    case SystemMessage::LocationStreamingEnabled:
      raw("Chat-Content", "location-streaming-enabled");
      break;
    case SystemMessage::LocationOnly:
    case SystemMessage::MultiDeviceSync:
    case SystemMessage::WebxdcStatusUpdate:
      raw("Auto-Submitted", "auto-generated");
      break;
    case SystemMessage::EphemeralTimerChanged:
      raw("Chat-Content", "ephemeral-timer-changed");
      break;
    case SystemMessage::ChatProtectionEnabled:
      raw("Chat-Content", "protection-enabled");
      break;
    case SystemMessage::ChatProtectionDisabled:
      raw("Chat-Content", "protection-disabled");
      break;
    case SystemMessage::CallAccepted:
      raw("Chat-Content", "call-accepted");
      break;
    case SystemMessage::CallEnded:
      raw("Chat-Content", "call-ended");
      break;
    default:
      break;
  }

  // Not tied to a command: group_image_for decides whether there is an image, for example when a
  // member is added. Plain mails silently omit it, while an image that cannot be encoded fails the
  // call instead of sending the mail without it.
  if (group_image && is_encrypted) {
    log_info(ctx, "setting group image '" + *group_image + "'");
    auto enc = encode_avatar_file(ctx, *group_image);
    if (!enc) return fail(std::move(enc).error().context("Cannot attach group image"));
    raw("Chat-Group-Avatar", "base64:" + *enc);
  }
  return ok();
}

}  // namespace avelin
