#include "api/shell_facade.hpp"

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "accounts/accounts.hpp"
#include "api/methods.hpp"
#include "api/types/message.hpp"
#include "async/task.hpp"
#include "async/blocking.hpp"
#include "base/log.hpp"
#include "chat/chat.hpp"
#include "config/config.hpp"
#include "config/config_store.hpp"
#include "context/context.hpp"
#include "context/info/context_info.hpp"
#include "message/message.hpp"
#include "peer_channels/advertise/advertise.hpp"
#include "peer_channels/channels.hpp"
#include "peer_channels/endpoint.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"

namespace avelin::api::shell_facade {

namespace {

constexpr std::string_view kShellFacadeTrayTarget = "avelin_korvel_lib::state::tray_manager";
constexpr std::string_view kShellFacadeWebxdcTarget = "avelin_korvel_lib::webxdc::commands";

// Runs `body` with the account's context under the read side of the accounts lock.
template <class T, class F>
async::Awaitable<OnAccount<T>> on_account(RpcApi& api, uint32_t account, F body) {
  auto guard = co_await api.accounts_lock().read();
  ContextRef ctx = api.accounts().get_account(account);
  if (!ctx) co_return std::nullopt;
  Result<T> r = co_await body(*ctx);
  co_return std::move(r);
}

}  // namespace

std::string_view core_version() { return kCoreVersion; }
std::string_view core_release_date() { return kCoreReleaseDate; }

Result<std::shared_ptr<RpcApi>> open_api(const std::filesystem::path& accounts_dir,
                                         std::shared_ptr<DatabaseKeyStore> keys) {
  AV_TRY(Accounts accounts, Accounts::create_or_open(accounts_dir, true, {}, std::move(keys)));
  return std::make_shared<RpcApi>(std::move(accounts));
}

async::Awaitable<void> start_io(RpcApi& api) {
  auto guard = co_await api.accounts_lock().read();
  co_await api.accounts().start_io();
}

async::Awaitable<void> stop_io(RpcApi& api) {
  auto guard = co_await api.accounts_lock().read();
  co_await api.accounts().stop_io();
  api.accounts().refresh_key_labels();
}

async::Awaitable<std::vector<std::filesystem::path>> blob_dirs(RpcApi& api) {
  std::vector<std::filesystem::path> dirs;
  auto guard = co_await api.accounts_lock().read();
  const Accounts& accounts = api.accounts();
  for (uint32_t id : accounts.get_all())
    if (auto ctx = accounts.get_account(id)) dirs.push_back(ctx->get_blobdir());
  co_return dirs;
}

async::Awaitable<OnAccount<bool>> proxy_enabled(RpcApi& api, uint32_t account) {
  auto body = [](Context& ctx) -> async::Task<bool> { co_return ctx.get_config_bool(Config::ProxyEnabled); };
  co_return co_await on_account<bool>(api, account, body);
}

async::Task<uint64_t> unread_badge_count(RpcApi& api) {
  uint64_t count = 0;
  plog::write(plog::Level::Debug, kShellFacadeTrayTarget, "update_badge: lock av");
  auto guard = co_await api.accounts_lock().read();
  plog::write(plog::Level::Debug, kShellFacadeTrayTarget, "update_badge: locked av");
  for (uint32_t id : api.accounts().get_all()) {
    auto ctx = api.accounts().get_account(id);
    if (!ctx) {
      plog::write(plog::Level::Warn, kShellFacadeTrayTarget, "could not read account");
      continue;
    }
    auto muted = ctx->get_config(Config::IsMuted);
    if (!muted || (*muted && **muted == "1")) continue;
    AV_CO_TRY(auto fresh, get_fresh_msgs(*ctx));
    count += fresh.size();
  }
  co_return count;
}

async::Task<void> reply_to_message(RpcApi& api, uint32_t account, uint32_t msg, std::string text) {
  auto guard = co_await api.accounts_lock().read();
  auto ctx = api.accounts().get_account(account);
  if (!ctx) co_return fail("account not found");
  // Into the chat the message is in now, whatever the notification said.
  AV_CO_TRY(Message quoted, Message::load_from_db(*ctx, MsgId{msg}));
  MessageData reply;
  reply.text = std::move(text);
  reply.quoted_message_id = quoted.id;
  auto send = send_message_data(*ctx, quoted.chat_id, std::move(reply));
  AV_CO_CHECK(co_await std::move(send));
  co_return ok();
}

async::Awaitable<OnAccount<void>> send_webxdc_update(RpcApi& api, uint32_t account, uint32_t msg,
                                                     StatusUpdateItem update) {
  auto body = [msg, &update](Context& ctx) -> async::Task<void> {
    co_return co_await send_webxdc_status_update(ctx, MsgId{msg}, std::move(update));
  };
  co_return co_await on_account<void>(api, account, body);
}

async::Awaitable<OnAccount<std::string>> webxdc_updates(RpcApi& api, uint32_t account, uint32_t msg,
                                                        uint32_t last_known) {
  auto body = [msg, last_known](Context& ctx) -> async::Task<std::string> {
    co_return co_await get_webxdc_status_updates(ctx, MsgId{msg}, StatusUpdateSerial{last_known});
  };
  co_return co_await on_account<std::string>(api, account, body);
}

async::Awaitable<OnAccount<void>> join_webxdc_realtime(RpcApi& api, uint32_t account, uint32_t msg,
                                                       std::function<RealtimeJoin()> decide,
                                                       std::function<void()> undo) {
  auto body = [msg, &decide, &undo](Context& ctx) -> async::Task<void> {
    const MsgId id{msg};
    RealtimeJoin how = decide();
    if (how == RealtimeJoin::AlreadyJoined) co_return ok();
    if (how == RealtimeJoin::Quietly) {
      AV_CO_TRY(bool enabled, ctx.get_config_bool(Config::WebxdcRealtimeEnabled));
      if (!enabled) co_return ok();
      AV_CO_TRY(auto pc, co_await get_or_init_peer_channels(ctx));
      AV_CO_CHECK(co_await join_realtime_channel(pc.channels(), ctx, id));
      co_return ok();
    }
    auto joined = co_await send_realtime_advertisement(ctx, id);
    if (!joined) {
      undo();
      co_return std::unexpected(std::move(joined.error()));
    }
    if (*joined) {
      auto wait = [](JoinNotification n) -> async::Awaitable<void> {
        (void)co_await n.receive();
        plog::write(plog::Level::Info, kShellFacadeWebxdcTarget, "send_webxdc_realtime_advertisement done");
      };
      async::spawn(wait(std::move(**joined)));
    }
    co_return ok();
  };
  co_return co_await on_account<void>(api, account, body);
}

async::Awaitable<OnAccount<void>> send_webxdc_realtime_data(RpcApi& api, uint32_t account, uint32_t msg,
                                                            std::vector<uint8_t> data) {
  auto body = [msg, &data](Context& ctx) -> async::Task<void> {
    co_return co_await send_realtime_data(ctx, MsgId{msg}, data);
  };
  co_return co_await on_account<void>(api, account, body);
}

async::Awaitable<OnAccount<void>> leave_webxdc_realtime(RpcApi& api, uint32_t account, uint32_t msg) {
  auto body = [msg](Context& ctx) -> async::Task<void> { co_return co_await leave_realtime_channel(ctx, MsgId{msg}); };
  co_return co_await on_account<void>(api, account, body);
}

async::Awaitable<std::expected<WebxdcWindowApp, WebxdcWindowFailure>> webxdc_window_app(RpcApi& api, uint32_t account,
                                                                                       uint32_t msg, bool with_icon) {
  using Failure = WebxdcWindowFailure;
  auto guard = co_await api.accounts_lock().read();
  ContextRef ctx = api.accounts().get_account(account);
  if (!ctx) co_return std::unexpected(Failure{Failure::AccountMissing, Error("account not found")});
  auto message = Message::load_from_db(*ctx, MsgId{msg});
  if (!message) co_return std::unexpected(Failure{Failure::MessageMissing, std::move(message).error()});
  auto info = co_await get_webxdc_info(*ctx, *message);
  if (!info) co_return std::unexpected(Failure{Failure::Other, std::move(info).error()});
  auto chat = Chat::load_from_db(*ctx, message->chat_id);
  if (!chat) co_return std::unexpected(Failure{Failure::Other, std::move(chat).error()});
  WebxdcWindowApp app{std::move(*message), std::move(*info), chat->name, std::nullopt};
  if (with_icon) app.icon = get_webxdc_blob(*ctx, app.message, app.info.icon);
  co_return app;
}

async::Awaitable<OnAccount<WebxdcAppInfo>> webxdc_app_info(RpcApi& api, uint32_t account, const Message& msg) {
  auto body = [&msg](Context& ctx) -> async::Task<WebxdcAppInfo> { co_return co_await get_webxdc_info(ctx, msg); };
  co_return co_await on_account<WebxdcAppInfo>(api, account, body);
}

namespace {

// The account's context, looked up under the lock and used without it, as the app windows'
// requests do: they must not queue behind a writer of the accounts.
async::Awaitable<ContextRef> shell_facade_context(RpcApi& api, uint32_t account) {
  auto guard = co_await api.accounts_lock().read();
  co_return api.accounts().get_account(account);
}

}  // namespace

async::Awaitable<OnAccount<WebxdcBridgeFacts>> webxdc_bridge_facts(RpcApi& api, uint32_t account, const Message& msg) {
  ContextRef ctx = co_await shell_facade_context(api, account);
  if (!ctx) co_return std::nullopt;
  auto info = co_await get_webxdc_info(*ctx, msg);
  if (!info) co_return Result<WebxdcBridgeFacts>(std::unexpected(std::move(info).error()));
  auto name = ctx->get_config(Config::Displayname);
  if (!name) co_return Result<WebxdcBridgeFacts>(std::unexpected(std::move(name).error()));
  co_return Result<WebxdcBridgeFacts>(WebxdcBridgeFacts{std::move(*info), std::move(*name)});
}

async::Awaitable<OnAccount<WebxdcBlobSource>> open_webxdc_file(RpcApi& api, uint32_t account, const Message& msg,
                                                               std::string path) {
  ContextRef ctx = co_await shell_facade_context(api, account);
  if (!ctx) co_return std::nullopt;
  // Named before the wait: g++ 12 destroys a lambda made inside a co_await twice.
  auto open = [ctx, msg, path = std::move(path)] { return open_webxdc_blob(*ctx, msg, path); };
  Result<WebxdcBlobSource> opened = co_await async::spawn_blocking(std::move(open));
  co_return std::move(opened);
}

async::Task<std::vector<uint8_t>> webxdc_icon(RpcApi& api, uint32_t account, uint32_t msg_id) {
  auto guard = co_await api.accounts_lock().read();
  ContextRef ctx = api.accounts().get_account(account);
  if (!ctx) co_return fail("account not found");
  AV_CO_TRY(auto msg, Message::load_from_db(*ctx, MsgId{msg_id}));
  AV_CO_TRY(auto info, co_await get_webxdc_info(*ctx, msg));
  co_return get_webxdc_blob(*ctx, msg, info.icon);
}

}  // namespace avelin::api::shell_facade
