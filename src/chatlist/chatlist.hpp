// The chat list: the main list, the archive, a name search, the chats of a contact and the
// forwarding targets, computed on demand, with the summary of each entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "chatlist/summary.hpp"
#include "message/message.hpp"

namespace avelin {

struct Chat;

inline constexpr uint32_t CHATLIST_ARCHIVED_ONLY = 0x01;
inline constexpr uint32_t CHATLIST_NO_SPECIALS = 0x02;
inline constexpr uint32_t CHATLIST_ADD_ALLDONE_HINT = 0x04;
inline constexpr uint32_t CHATLIST_FOR_FORWARDING = 0x08;

// The pseudo-entry after an empty main list (the archive link is kArchivedLinkChatId).
inline constexpr ChatId kAllDoneHintChatId{7};

class Chatlist {
 public:
  using Entry = std::pair<ChatId, std::optional<MsgId>>;

  // A contact id picks the contact's chats (flags and query ignored); else the archive, a
  // search ("query mustn't be empty" after trimming), the forwarding targets or the main list.
  static Result<Chatlist> try_load(Context& ctx, uint32_t flags,
                                   std::optional<std::string_view> query,
                                   std::optional<ContactId> contact_id);

  size_t len() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Result<ChatId> get_chat_id(size_t index) const;
  Result<std::optional<MsgId>> get_msg_id(size_t index) const;
  const std::vector<Entry>& entries() const { return entries_; }

  // The summary of one entry; the archive link gets the empty summary.
  static Result<Summary> get_summary_for_chat(const Context& ctx, const Chat& chat,
                                              std::optional<MsgId> last_msg_id);

 private:
  std::vector<Entry> entries_;
};

// The message a chat's entry shows: the newest visible one or a draft (even hidden).
Result<std::optional<MsgId>> last_message_of_chat(const Context& ctx, ChatId chat_id);

}  // namespace avelin
