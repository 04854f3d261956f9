// The message record: message ids, view types, states, loading one `msgs` row, and the
// operations on stored messages (state updates, lookup by Message-ID, quotes, files,
// drafts, deletion, marking seen, the information text).
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "events/events.hpp"
#include "ids/viewtype.hpp"
#include "message/param.hpp"

namespace avelin {

// The statement that loads one message row (benchmarks compare it with raw SQLite).
extern const std::string_view kMessageLoadQuery;

class Context;
class Row;
class Connection;
class SqlValue;

inline constexpr ChatId kTrashChatId{3};
inline constexpr ChatId kArchivedLinkChatId{6};
inline constexpr ContactId kSelfContactId{1};
inline constexpr ContactId kInfoContactId{2};
inline constexpr ContactId kDeviceContactId{5};

// Message ids 0 to 9 are special and never name a stored row.
inline constexpr bool msg_id_is_special(MsgId id) {
  return id_value(id) <= 9;
}
// "Msg#42", the form every log line and error text uses.
std::string msg_id_str(MsgId id);
// "MsgId(42)".
std::string msg_id_debug(MsgId id);
// The value to bind as a statement parameter; ids below 10 are refused so that no
// statement can match a special id by accident.
Result<int64_t> msg_id_sql(MsgId id);

enum class MessageState : uint32_t {
  Undefined = 0,
  InFresh = 10,
  InNoticed = 13,
  InSeen = 16,
  OutPreparing = 18,
  OutDraft = 19,
  OutPending = 20,
  OutFailed = 24,
  OutDelivered = 26,
  OutMdnRcvd = 28,
};

enum class DownloadState : uint32_t {
  Done = 0,
  Available = 10,
  Failure = 20,
  Undecipherable = 30,
  InProgress = 1000,
};

// Blocking state of a chat: 0 not blocked, 1 blocked, 2 contact request.
enum class Blocked : uint32_t { Not = 0, Yes = 1, Request = 2 };

std::string_view viewtype_name(Viewtype v);
std::string_view message_state_name(MessageState s);
std::string_view download_state_name(DownloadState s);

// Column readers: exactly the listed values; anything else is an out-of-range error, a
// non-integer column a wrong-type error.
Result<Viewtype> viewtype_from_row(const Row& row, int index);
Result<MessageState> message_state_from_row(const Row& row, int index);
Result<DownloadState> download_state_from_row(const Row& row, int index);
std::optional<Viewtype> viewtype_from_int(int64_t v);
std::optional<MessageState> message_state_from_int(int64_t v);
std::optional<DownloadState> download_state_from_int(int64_t v);

struct Summary;

class Message {
 public:
  MsgId id{};
  std::string rfc724_mid;
  std::optional<std::string> in_reply_to;
  ChatId chat_id{};
  ContactId from_id{};
  ContactId to_id{};
  int64_t timestamp_sort = 0;
  int64_t timestamp_sent = 0;
  int64_t timestamp_rcvd = 0;
  EphemeralTimer ephemeral_timer;
  int64_t ephemeral_timestamp = 0;
  Viewtype viewtype = Viewtype::Unknown;
  MessageState state = MessageState::Undefined;
  DownloadState download_state = DownloadState::Done;
  std::optional<std::string> error;
  uint8_t msgrmsg = 0;
  MsgId original_msg_id{};
  bool mime_modified = false;
  std::string text;
  std::string subject;
  Params param;
  bool hidden = false;
  uint32_t location_id = 0;
  Blocked chat_blocked = Blocked::Not;

  // A new message of the view type, with a fresh Message-ID.
  static Message create(Viewtype viewtype);
  static Message new_text(std::string text);

  // None for no row or a message in the trash chat; an error for a special id or a row
  // that does not convert.
  static Result<std::optional<Message>> load_from_db_optional(const Context& ctx, MsgId id);
  static Result<Message> load_from_db(const Context& ctx, MsgId id);

  bool is_forwarded() const { return param.get_bool(Param::Forwarded).value_or(false); }
  std::optional<std::string> quoted_text() const { return param.get(Param::Quote); }
  bool is_setupmessage() const {
    return viewtype == Viewtype::File && param.get_cmd() == SystemMessage::AutocryptSetupMessage;
  }
  // End-to-end encryption is guaranteed, or the message is from the device.
  bool shows_padlock() const;
  bool is_info() const;

  // Sets (or, with none, removes) the quote text "q" and its protection flag "0".
  void set_quote_text(std::optional<std::pair<std::string, bool>> quote);

  // The file of parameter "f" as an absolute path; none without one. An error when the
  // value is no blob reference.
  Result<std::optional<std::filesystem::path>> get_file_path(const Context& ctx) const;
  // The same with failures read as none.
  std::optional<std::filesystem::path> get_file(const Context& ctx) const;
  std::optional<std::string> get_filemime() const;
  // Copies the file into the blob folder (an identical blob is reused) and attaches it under
  // `name`, else the path's last component, else "unknown_file"; the MIME type is guessed
  // again from the name when needed. On failure the parameters stay as they were. Blocks.
  Result<void> set_file_from_path(const Context& ctx, const std::filesystem::path& path,
                                  std::optional<std::string> name);
  // Both exactly 0 sets nothing (earlier values stay); NaN counts as not 0.
  void set_location(double latitude, double longitude);
  std::optional<std::string> get_filename() const;

  Result<Summary> get_summary(const Context& ctx) const;

  Result<std::optional<Message>> parent(const Context& ctx) const;
  Result<std::optional<Message>> quoted_message(const Context& ctx) const;
  Result<void> set_quoted_message(const Context& ctx, const Message* quote);

  // Reads the vCard file: with one plausible contact, its name goes to parameter "4";
  // otherwise the message becomes a plain file. In memory only.
  Result<void> try_set_vcard(const Context& ctx, const std::filesystem::path& path);

  // Writes the parameter map back.
  Result<void> update_param(Context& ctx) const;
};

// The copy of the message saved into the chat with oneself.
Result<std::optional<MsgId>> get_saved_msg_id(const Context& ctx, MsgId id);
// A message's stored timestamp (the one its chat is ordered by) and delivery state; none
// when there is no such row.
Result<std::optional<int64_t>> get_msg_timestamp(const Context& ctx, MsgId id);
Result<std::optional<MessageState>> get_msg_state(const Context& ctx, MsgId id);
// Stores an edit's text as the message's own and marks it edited (in `msg.param` too).
Result<void> save_edited_text(Context& ctx, Message& msg, std::string_view text);

// --- state updates ----------------------------------------------------------------------
Result<void> update_msg_state(Context& ctx, MsgId id, MessageState state);
Result<void> set_delivered(Context& ctx, MsgId id);
Result<void> set_msg_failed(Context& ctx, Message& msg, std::string_view error);

// --- Message-ID lookup --------------------------------------------------------------------
// `expr` is a fixed SQL expression of the calling code, never outside input.
Result<std::optional<std::pair<MsgId, bool>>> rfc724_mid_exists_ex(const Context& ctx,
                                                                   std::string_view rfc724_mid,
                                                                   std::string_view expr);
Result<std::optional<MsgId>> rfc724_mid_exists(const Context& ctx, std::string_view rfc724_mid);
Result<std::optional<Message>> get_latest_by_rfc724_mids(const Context& ctx,
                                                         const std::vector<std::string>& mids);

// --- files --------------------------------------------------------------------------------
std::optional<std::pair<Viewtype, std::string_view>> guess_msgtype_from_suffix(
    const std::filesystem::path& path);
Result<void> save_msg_file(const Context& ctx, const Message& msg,
                           const std::filesystem::path& dest);

// --- drafts -------------------------------------------------------------------------------
Result<MsgId> save_draft_query(Context& ctx, ChatId chat_id, std::string_view rfc724_mid,
                               Viewtype viewtype, std::string_view text, const Params& param,
                               std::optional<std::string_view> quoted_rfc724_mid);

// --- deletion -----------------------------------------------------------------------------
async::Task<void> delete_msgs(Context& ctx, const std::vector<MsgId>& ids, bool for_all);
// Marks the server copies that `condition` selects (its one parameter is ?2) for deletion,
// each transport's where deletions go on its own server (`Context::get_delete_msgs_targets`).
Result<void> mark_server_copies_for_deletion(
    Connection& c, const std::vector<std::pair<uint32_t, std::string>>& targets,
    std::string_view condition, const SqlValue& value);
Result<void> delete_loaded_msg_locally(Context& ctx, const Message& msg);
Result<void> finish_local_deletions(Context& ctx, const std::vector<MsgId>& ids,
                                    const std::set<ChatId>& chats);
Result<void> insert_tombstone(Context& ctx, MsgId id, bool deleted);
Result<std::vector<MsgId>> filter_existing_msg_ids(const Context& ctx,
                                                   const std::vector<MsgId>& ids);
Result<std::vector<std::string>> get_msg_server_urls(const Context& ctx,
                                                     std::string_view rfc724_mid);
Result<std::string> get_msg_hop_info(const Context& ctx, MsgId id);

// --- marking seen, information ------------------------------------------------------------
Result<void> markseen_msgs(Context& ctx, const std::vector<MsgId>& ids);
// Starts the disappearing-message timers of the given messages at `now`; true when some row
// changed.
Result<bool> start_msgs_ephemeral_timers(Context& ctx, const std::vector<MsgId>& ids,
                                         int64_t now);
// The read receipts of a message: who read it and when (the receipt's sent time), in the
// database's order.
Result<std::vector<std::pair<ContactId, int64_t>>> get_msg_read_receipts(const Context& ctx,
                                                                     MsgId id);

}  // namespace avelin
