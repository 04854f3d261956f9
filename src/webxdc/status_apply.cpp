/*
 * Takes one parsed status update and carries its effects through the database and the events. The
 * record is inserted first, and its serial decides everything after: without one the update is a
 * repeat and nothing more happens. Document and summary are collected in a parameter set that is
 * written once near the end, while the info text goes into a chat message of its own. The update
 * and notification events come last, when the state they refer to is stored.
 */
#include "webxdc/status_apply.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "base/unicode.hpp"
#include "chat/chat.hpp"
#include "chat/chat_info.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "message/message.hpp"
#include "message/param_timestamp.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin {

// Controls are stripped before the cut, so they do not use up the limit: with max_chars 2, an a, a
// control and a b give ab.
std::string webxdc_shown_text(std::string_view text, size_t max_chars) {
  std::string clean = strip_bidi_control_chars(text);
  return std::string(unicode::truncate_chars(clean, max_chars));
}

Result<std::optional<MsgId>> find_replaceable_info_msg(const Context& ctx, const Message& instance,
                                                       ContactId from_id) {
  struct Last {
    MsgId id{};
    ContactId from{};
    std::string param;
    std::string in_reply_to;
  };
  AV_TRY(auto last, ctx.sql.query_optional_row(
                        "SELECT id, from_id, param, mime_in_reply_to FROM msgs "
                        "WHERE chat_id=? AND hidden=0 ORDER BY timestamp DESC, id DESC LIMIT 1",
                        {instance.chat_id}, [](const Row& r) -> Result<Last> {
                          Last l;
                          AV_TRY(l.id, r.get<MsgId>(0));
                          AV_TRY(l.from, r.get<ContactId>(1));
                          AV_TRY(auto p, r.get<std::optional<std::string>>(2));
                          AV_TRY(auto irt, r.get<std::optional<std::string>>(3));
                          l.param = p.value_or("");
                          l.in_reply_to = irt.value_or("");
                          return l;
                        }));
  if (!last) return std::optional<MsgId>();
  // Unreadable parameters make the message not replaceable, so a new info message is added instead
  // of an error returned.
  auto params = Params::from_str(last->param);
  const bool replaceable = last->from == from_id && params &&
                           params->get_cmd() == SystemMessage::WebxdcInfoMessage &&
                           last->in_reply_to == instance.rfc724_mid;
  return replaceable ? std::optional<MsgId>(last->id) : std::optional<MsgId>();
}

Result<void> update_info_msg_text(Context& ctx, ChatId chat_id, MsgId msg_id,
                                  std::string_view text, int64_t timestamp) {
  // The time moves along with the text, so the message sorts by its latest update and the next
  // info text can find it as the newest. The normalized text has to change in the same statement
  // to stay in step.
  AV_CHECK(ctx.sql.execute("UPDATE msgs SET txt=?, txt_normalized=?, timestamp=? WHERE id=?",
                           {text, normalize_text(text), timestamp, msg_id}));
  emit_msgs_changed(ctx, chat_id, msg_id);
  return ok();
}

namespace {
bool adds_info_msg(const StatusUpdateItem& item, bool can_info_msg) { return can_info_msg && item.info; }
// Own updates do not notify, whatever the item asks; an empty notify map counts as none.
bool notifies(const StatusUpdateItem& item, ContactId from_id) {
  return from_id != kSelfContactId && item.notify && !item.notify->empty();
}
}  // namespace

// Has to name each effect that apply_status_update handles beyond the insert and the serial's
// event; one left out here would be lost for records stored together.
bool status_update_only_stored(const StatusUpdateItem& item, bool can_info_msg, ContactId from_id) {
  return !item.document && !item.summary && !adds_info_msg(item, can_info_msg) && !notifies(item, from_id);
}

async::Task<std::optional<StatusUpdateSerial>> apply_status_update(
    Context& ctx, const Message& instance, const StatusUpdateItem& item, int64_t timestamp,
    bool can_info_msg, ContactId from_id) {
  AV_CO_TRY(auto serial, insert_status_update_record(ctx, instance.id, item, timestamp));
  if (!serial) co_return std::optional<StatusUpdateSerial>();
  // Stands for the app until an info message is written or replaced; the notification then leads
  // to that one.
  MsgId notify_msg = instance.id;
  Params params = instance.param;
  if (item.document || item.summary) {
    // The parameters as stored now: an earlier update of the same mail may have changed them.
    AV_CO_TRY(auto stored, ctx.sql.query_value<std::string>("SELECT param FROM msgs WHERE id=?",
                                                            {instance.id}));
    if (stored) {
      if (auto p = Params::from_str(*stored)) params = std::move(*p);
    }
  }
  bool changed = false;
  // An update older than the stored time is skipped, an equal time overwrites. Document and
  // summary each have their own time, so a newer summary does not hold back a document.
  if (item.document && update_param_timestamp(params, Param::WebxdcDocumentTimestamp, timestamp)) {
    params.set(Param::WebxdcDocument, webxdc_shown_text(*item.document, kWebxdcDocumentShownChars));
    changed = true;
  }
  if (item.summary && update_param_timestamp(params, Param::WebxdcSummaryTimestamp, timestamp)) {
    params.set(Param::WebxdcSummary, strip_bidi_control_chars(*item.summary));
    changed = true;
  }
  if (adds_info_msg(item, can_info_msg)) {
    const std::string text = webxdc_shown_text(*item.info, kWebxdcInfoShownChars);
    AV_CO_TRY(auto replaceable, find_replaceable_info_msg(ctx, instance, from_id));
    // A text with an href gets its own message, so the link does not land on an earlier text; a
    // later plain text may replace it and leaves the href in place.
    if (replaceable && !item.href) {
      AV_CO_CHECK(update_info_msg_text(ctx, instance.chat_id, *replaceable, text, timestamp));
      notify_msg = *replaceable;
    } else {
      InfoMsg info;
      info.text = text;
      info.cmd = SystemMessage::WebxdcInfoMessage;
      info.sort_timestamp = timestamp;
      info.timestamp_sent = timestamp;
      info.parent_mid = instance.rfc724_mid;
      info.from_id = from_id;
      AV_CO_TRY(notify_msg, add_info_msg_with(ctx, instance.chat_id, info));
    }
    if (item.href) {
      AV_CO_TRY(auto m, Message::load_from_db(ctx, notify_msg));
      m.param.set(Param::Arg, *item.href);
      AV_CO_CHECK(m.update_param(ctx));
    }
  }
  if (changed) {
    Message copy = instance;
    copy.param = std::move(params);
    AV_CO_CHECK(copy.update_param(ctx));
    emit_msgs_changed(ctx, instance.chat_id, instance.id);
  }
  if (instance.viewtype == Viewtype::Webxdc)
    ctx.emit_event(event::WebxdcStatusUpdate{instance.id, *serial});
  if (notifies(item, from_id)) {
    AV_CO_TRY(std::string self_addr, co_await get_webxdc_self_addr(ctx, instance));
    const std::string* text = nullptr;
    for (const auto& [k, v] : *item.notify)
      if (k == self_addr) text = &v;
    // The * entry is looked at only when no entry names the own address, so there is at most one
    // notification and the personal text wins.
    if (!text)
      for (const auto& [k, v] : *item.notify)
        if (k == "*") text = &v;
    if (text)
      ctx.emit_event(event::IncomingWebxdcNotify{instance.chat_id, from_id, notify_msg, *text,
                                                 item.href});
  }
  co_return serial;
}

}  // namespace avelin
