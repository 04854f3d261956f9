/*
 * Copies existing messages into one chat as new outgoing messages, within one account or across
 * two. The destination is checked first, then each id is looked up, and only then are the copies
 * made one by one in time order: load, restore a shortened text, strip what belonged to the
 * source, write a row with prepare_msg_raw and create its send jobs. Change events go out after
 * the last copy.
 */
#include "send/forward.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>

#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "events/emit.hpp"
#include "message/html_view.hpp"
#include "message/mimeheaders.hpp"
#include "send/msg_row.hpp"
#include "send/sent_app.hpp"
#include "send/send_jobs.hpp"

namespace avelin {

namespace {

constexpr std::string_view kTruncationMark = "[...]";

// The row keeps a long text shortened; the whole text lives in the stored MIME part.
Result<void> restore_full_text(Context& ctx, Message& msg) {
  if (!msg.mime_modified || !std::string_view(msg.text).ends_with(kTruncationMark)) return ok();
  AV_TRY(auto mime, get_mime_headers(ctx, msg.id));
  if (mime.empty()) return ok();
  auto view = HtmlViewParser::parse(ctx, mime);
  // The parsed text must be at least as long as the row's text without the mark: 1005 bytes ending
  // in the 5-byte mark need 1000 or more. Otherwise the shortened text stays.
  if (view && view->plain && view->plain->text.size() >= msg.text.size() - kTruncationMark.size())
    msg.text = std::move(view->plain->text);
  return ok();
}

}  // namespace

async::Task<void> forward_msgs(Context& ctx, std::vector<MsgId> msg_ids, ChatId chat_id) {
  return forward_msgs_2ctx(ctx, std::move(msg_ids), ctx, chat_id);
}

async::Task<void> forward_msgs_2ctx(Context& src, std::vector<MsgId> msg_ids, Context& ctx,
                                    ChatId chat_id) {
  if (msg_ids.empty()) co_return fail("empty msgs_ids: nothing to forward");
  if (chat_id_is_special(chat_id)) co_return fail("can not forward to special chat");
  const bool other_account = &src != &ctx;
  AV_CO_CHECK(chat_unarchive_if_not_muted(ctx, chat_id, MessageState::Undefined));
  AV_CO_TRY(Chat chat, Chat::load_from_db(ctx, chat_id));
  AV_CO_TRY(auto reason, chat.why_cant_send(ctx));
  if (reason)
    co_return fail("cannot send to " + chat_id_str(chat_id) + ": " +
                   std::string(cant_send_reason_text(*reason)));

  int64_t timestamp = ctx.create_smeared_timestamps(static_cast<int64_t>(msg_ids.size()));
  std::vector<std::pair<int64_t, MsgId>> order;
  // A missing id fails here, before a copy is made. Equal timestamps are ordered by id: ids 7, 9
  // and 5 at times 100, 90 and 100 are copied as 9, 5, 7.
  for (MsgId id : msg_ids) {
    AV_CO_CHECK(msg_id_sql(id));
    AV_CO_TRY(auto ts, get_msg_timestamp(src, id));
    if (!ts) co_return fail("No message " + msg_id_str(id));
    order.emplace_back(*ts, id);
  }
  std::sort(order.begin(), order.end());

  std::vector<MsgId> created;
  for (const auto& [source_ts, source_id] : order) {
    AV_CO_TRY(Message msg, Message::load_from_db(src, source_id));
    if (msg.state == MessageState::OutDraft) co_return fail("cannot forward drafts.");
    AV_CO_CHECK(restore_full_text(src, msg));
    // A blob reference names a file in the source account's folder.
    std::optional<std::filesystem::path> source_file;
    if (other_account) {
      AV_CO_TRY(auto f, msg.get_file_path(src));
      source_file = std::move(f);
    }
    Params old = std::move(msg.param);
    // Starts from empty parameters, so a source parameter not listed below does not reach the
    // copy.
    msg.param = Params{};
    if (msg.viewtype != Viewtype::Sticker)
      msg.param.set_i64(Param::Forwarded, static_cast<int64_t>(source_id));
    if (msg.viewtype == Viewtype::Call) msg.viewtype = Viewtype::Text;
    for (char key : {Param::File, Param::Filename, Param::Width, Param::Height, Param::Duration,
                     Param::MimeType, Param::ProtectQuote, Param::Quote, Param::VcardSummary})
      msg.param.steal(old, key);
    // Has to follow the loop above: the name is read from the new parameters, and the File value
    // taken over there names a blob of the source account.
    if (source_file) {
      std::optional<std::string> name = msg.param.get(Param::Filename);
      AV_CO_CHECK(msg.set_file_from_path(ctx, *source_file, std::move(name)));
    }
    // With no reply id set, prepare_msg_raw takes one from the destination chat, unless that is
    // the self-talk chat.
    msg.in_reply_to.reset();
    msg.subject.clear();
    msg.state = MessageState::OutPending;
    msg.rfc724_mid = create_outgoing_rfc724_mid();
    msg.timestamp_sort = timestamp;
    AV_CO_TRY(bool inserted, prepare_msg_raw(ctx, chat, msg, std::nullopt));
    if (inserted) AV_CO_CHECK(note_sent_app(ctx, msg));
    // Each copy sorts one step after the one before it.
    ++timestamp;
    auto jobs_r = co_await create_send_msg_jobs(ctx, msg);
    AV_CO_TRY(auto jobs, std::move(jobs_r));
    if (!jobs.empty()) ctx.waker().interrupt_smtp();
    created.push_back(msg.id);
  }
  for (MsgId id : created) emit_msgs_changed(ctx, chat_id, id);
  co_return ok();
}

}  // namespace avelin
