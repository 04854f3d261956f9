// The entries that choose what an invitation or backup card shows.
#include <boost/asio/awaitable.hpp>

#include "base/unicode.hpp"
#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "qr/qr.hpp"
#include "qr/svg.hpp"
#include "securejoin/link.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/file_helpers.hpp"
#include "tools/text_tools.hpp"

namespace avelin {

namespace {

Result<std::optional<std::vector<uint8_t>>> read_avatar(const Context& ctx,
                                                        const std::optional<std::filesystem::path>& path) {
  if (!path) return std::optional<std::vector<uint8_t>>{};
  AV_TRY(BlobObject blob, blob_from_path(ctx, *path));
  AV_TRY(auto bytes, read_file(ctx.file_env(), blob.to_abs_path()));
  return std::optional(std::move(bytes));
}

std::string first_letter(std::string_view name) {
  if (name.empty()) return "#";
  return std::string(unicode::truncate_chars(name, 1));
}

}  // namespace

async::Task<SelfQrInfo> self_qr_info(Context& ctx) {
  AV_CO_TRY(Contact self, Contact::get_by_id(ctx, contact_id::SELF));
  AV_CO_TRY(auto image, self.get_profile_image(ctx));
  SelfQrInfo info;
  AV_CO_TRY(info.avatar, read_avatar(ctx, image));
  AV_CO_TRY(auto name, ctx.get_config(Config::Displayname));
  info.name = name.value_or(self.addr);
  info.addr = self.addr;
  info.color = color_int_to_hex_string(self.get_color());
  co_return info;
}

async::Task<std::string> contact_invite_qr_svg(Context& ctx, std::optional<std::string> link) {
  AV_CO_TRY(SelfQrInfo info, co_await self_qr_info(ctx));
  std::string shown = info.name.empty() ? info.addr : info.name;
  std::string caption = stock_replace1(stock_translated(ctx, StockMessage::ContactQrDescription), shown);
  if (!link) {
    std::optional<ChatId> none;
    AV_CO_TRY(link, co_await get_securejoin_qr(ctx, none));
  }
  co_return generate_qr_svg(caption, *link, info.color, info.avatar, first_letter(info.name));
}

async::Task<std::string> chat_invite_qr_svg(Context& ctx, ChatId chat_id, std::optional<std::string> link) {
  AV_CO_TRY(Chat chat, Chat::load_from_db(ctx, chat_id));
  AV_CO_TRY(auto image, chat.get_profile_image(ctx));
  AV_CO_TRY(auto avatar, read_avatar(ctx, image));
  std::string caption;
  if (chat.typ == Chattype::Group)
    caption = stock_replace1(stock_translated(ctx, StockMessage::GroupQrDescription), chat.name);
  else if (chat.typ == Chattype::OutBroadcast)
    caption = stock_replace1(stock_translated(ctx, StockMessage::ChannelQrDescription), chat.name);
  else
    co_return fail("Unexpected chat type " + std::string(chattype_name(chat.typ)));
  if (!link) {
    std::optional<ChatId> id = chat_id;
    AV_CO_TRY(link, co_await get_securejoin_qr(ctx, id));
  }
  AV_CO_TRY(uint32_t color, chat.get_color(ctx));
  co_return generate_qr_svg(caption, *link, color_int_to_hex_string(color), avatar,
                            first_letter(chat.name));
}

async::Task<std::string> securejoin_qr_svg(Context& ctx, std::optional<ChatId> chat_id,
                                           std::optional<std::string> link) {
  if (chat_id) co_return co_await chat_invite_qr_svg(ctx, *chat_id, std::move(link));
  co_return co_await contact_invite_qr_svg(ctx, std::move(link));
}

async::Task<std::string> backup_qr_svg(Context& ctx, const Qr& qr) {
  AV_CO_TRY(std::string text, format_backup_qr(qr));
  AV_CO_TRY(SelfQrInfo info, co_await self_qr_info(ctx));
  AV_CO_TRY(auto name, ctx.get_config(Config::Displayname));
  std::string shown;
  if (name) {
    shown = *name;
  } else {
    AV_CO_TRY(shown, ctx.get_configured_addr());
  }
  std::string caption = stock_replace1(stock_translated(ctx, StockMessage::SecondDeviceQrDescription), shown);
  co_return generate_qr_svg(caption, text, info.color, info.avatar, first_letter(info.name));
}

}  // namespace avelin
