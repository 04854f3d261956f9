/*
 * Turns the chat value types into display text and converts them to and from the integers kept in
 * the database. The row readers first fetch an integer, where a failed read ends the call, and
 * then either reject unlisted values or map them to a default. The mute reader builds on
 * mute_duration_from_sql, so both share one interpretation. Returns placed after a switch cover
 * enum values outside the listed ones.
 */
#include "chat/chat_types.hpp"

#include <limits>

#include "sql/pool/connection.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

std::string chat_id_str(ChatId id) {
  switch (id) {
    case kTrashChatId:
      return "Chat#Trash";
    case kArchivedLinkChatId:
      return "Chat#ArchivedLink";
    case kAlldoneHintChatId:
      return "Chat#AlldoneHint";
    default:
      // Catches the special ids without a name, including 0, so 5 gives "Chat#Special5" while 10
      // falls through to "Chat#10".
      if (chat_id_is_special(id)) return "Chat#Special" + std::to_string(id_value(id));
      return "Chat#" + std::to_string(id_value(id));
  }
}

std::string chat_id_debug(ChatId id) {
  return "ChatId(" + std::to_string(id_value(id)) + ")";
}

std::string contact_id_str(ContactId id) {
  return contact_id_stock_text(id);
}

std::string_view blocked_name(Blocked b) {
  switch (b) {
    case Blocked::Not:
      return "Not";
    case Blocked::Yes:
      return "Yes";
    case Blocked::Request:
      return "Request";
  }
  return "Unknown";
}

std::string_view chat_visibility_name(ChatVisibility v) {
  switch (v) {
    case ChatVisibility::Normal:
      return "Normal";
    case ChatVisibility::Archived:
      return "Archived";
    case ChatVisibility::Pinned:
      return "Pinned";
  }
  return "Normal";
}

bool MuteDuration::is_muted() const {
  switch (kind) {
    case Kind::NotMuted:
      return false;
    case Kind::Forever:
      return true;
    case Kind::Until:
      // Strictly before the end, so a mute until 12:00 is already over at 12:00 sharp.
      return system_time_now() < until;
  }
  return false;
}

Result<int64_t> MuteDuration::to_sql() const {
  switch (kind) {
    case Kind::NotMuted:
      return 0;
    case Kind::Forever:
      return -1;
    case Kind::Until: {
      auto d = until.time_since_epoch();
      // Must come before the conversion: an end one second before 1970 would otherwise be stored
      // as -1, which reads back as muted forever.
      if (d.count() < 0) return fail("SystemTime must be later than UNIX_EPOCH");
      return std::chrono::duration_cast<std::chrono::seconds>(d).count();
    }
  }
  return 0;
}

Result<MuteDuration> mute_duration_from_sql(int64_t v) {
  // Tested before the next line, which would otherwise turn -1 into not muted. Other negative
  // values, such as -2, and 0 mean not muted.
  if (v == -1) return MuteDuration::forever();
  if (v <= 0) return MuteDuration::not_muted();
  using namespace std::chrono;
  // system_clock counts nanoseconds: beyond that range the time cannot be represented.
  if (v > duration_cast<seconds>(system_clock::duration::max()).count())
    return fail("muted_until out of range: " + std::to_string(v));
  // The bound above keeps this conversion from overflowing; with nanoseconds the limit is about
  // 9.2 billion seconds.
  return MuteDuration::until_time(system_clock::time_point(seconds(v)));
}

std::string_view cant_send_reason_text(CantSendReason r) {
  switch (r) {
    case CantSendReason::SpecialChat:
      return "the chat is a special chat";
    case CantSendReason::DeviceChat:
      return "the chat is a device chat";
    case CantSendReason::ContactRequest:
      return "contact request chat should be accepted before sending messages";
    case CantSendReason::MailingListWithoutPostAddress:
      return "mailing list does not have a know post address";
    case CantSendReason::ReadOnlyBroadcast:
      return "Broadcast channel is read-only";
    case CantSendReason::NotAMember:
      return "not a member of the chat";
    case CantSendReason::KeyMissing:
      return "key is missing";
  }
  return "";
}

Result<Chattype> chattype_from_row(const Row& row, int index) {
  AV_TRY(int64_t v, row.get<int64_t>(index));
  // A fixed list and not a range: 130 lies between valid types and is still refused.
  switch (v) {
    case 100:
    case 120:
    case 140:
    case 160:
    case 165:
      return static_cast<Chattype>(v);
    default:
      return std::unexpected(detail::out_of_range(v, index));
  }
}

Result<Blocked> blocked_from_row(const Row& row, int index) {
  AV_TRY(int64_t v, row.get<int64_t>(index));
  // Checked before the cast, so a stored 3 becomes an error instead of a Blocked value that no
  // switch handles.
  if (v < 0 || v > 2) return std::unexpected(detail::out_of_range(v, index));
  return static_cast<Blocked>(v);
}

Result<ChatVisibility> visibility_from_row(const Row& row, int index) {
  AV_TRY(int64_t v, row.get<int64_t>(index));
  // Unknown integers are tolerated here, so 5 reads as normal, but a text value has already failed
  // in the read above.
  if (v == 1) return ChatVisibility::Archived;
  if (v == 2) return ChatVisibility::Pinned;
  return ChatVisibility::Normal;
}

Result<MuteDuration> mute_duration_from_row(const Row& row, int index) {
  AV_TRY(int64_t v, row.get<int64_t>(index));
  auto m = mute_duration_from_sql(v);
  // Swaps the conversion's own message for the out-of-range error, which carries the column index
  // like the other readers.
  if (!m) return std::unexpected(detail::out_of_range(v, index));
  return m;
}

}  // namespace avelin
