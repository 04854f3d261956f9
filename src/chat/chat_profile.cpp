// Avatars and colours of chats.
#include "chat/chat.hpp"
#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "contact/icons.hpp"
#include "context/context.hpp"

namespace avelin {

// The order of the checks decides: the fixed icons for the archive link, the device chat and saved
// messages come first, and an unencrypted chat shows its icon even if it has a picture of its own.
// An empty result means no picture and is not an error.
Result<std::optional<std::filesystem::path>> Chat::get_profile_image(Context& ctx) const {
  using Path = std::optional<std::filesystem::path>;
  auto icon = [&](std::string_view name, std::span<const uint8_t> bytes) -> Result<Path> {
    AV_TRY(auto p, get_asset_icon(ctx, name, bytes));
    return Path(std::move(p));
  };
  if (id == kArchivedLinkChatId) return icon("icon-archive", icons::archive());
  if (is_device_talk()) return icon("icon-device", icons::device());
  if (is_self_talk()) return icon("icon-saved-messages", icons::saved_messages());
  AV_TRY(bool encrypted, is_encrypted(ctx));
  if (!encrypted) return icon("icon-unencrypted", icons::unencrypted());
  if (typ != Chattype::Single) {
    auto image = param.get_view(Param::ProfileImage);
    if (!image || image->empty()) return Path();
    auto blob = avatar_blob(ctx, *image);
    if (!blob) return Path();
    return Path(blob->to_abs_path());
  }
  // A one-to-one chat has no picture of its own and shows that of its first member.
  AV_TRY(auto members, get_chat_contacts(ctx, id));
  if (members.empty()) return Path();
  AV_TRY(auto contact, Contact::get_by_id(ctx, members.front()));
  return contact.get_profile_image(ctx);
}

// Without a group id the colour is derived from the name, so renaming such a chat can change it.
Result<uint32_t> Chat::get_color(const Context& ctx) const {
  if (typ != Chattype::Single) return str_to_color(grpid.empty() ? name : grpid);
  AV_TRY(auto members, get_chat_contacts(ctx, id));
  if (members.empty()) return 0u;
  // A contact row that does not load gives black rather than an error.
  auto contact = Contact::get_by_id(ctx, members.front());
  return contact ? contact->get_color() : 0u;
}

}  // namespace avelin
