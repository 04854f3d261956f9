// What the desktop shell needs of the core beside the API's methods, in one place: the shell
// includes no header of the core itself (the layering test checks it), so whatever it does to
// an account is done here, next to the method bodies, and the same way they do it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/helpers.hpp"
#include "api/shell_facade_types.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::api::shell_facade {

// The outcome of a call on one account; empty when the account does not exist.
template <class T>
using OnAccount = std::optional<Result<T>>;

// --- the program ---------------------------------------------------------------------------
// The core's version and the day it was released, for the version banner.
std::string_view core_version();
std::string_view core_release_date();

// Opens the accounts folder (creating it when missing) with the shell's key store for the
// account databases, and hands the accounts to a new API.
Result<std::shared_ptr<RpcApi>> open_api(const std::filesystem::path& accounts_dir,
                                         std::shared_ptr<DatabaseKeyStore> keys);
// Starts I/O of every account.
async::Awaitable<void> start_io(RpcApi& api);
// Stops I/O of every account and labels the keys of accounts configured in this run with
// their address.
async::Awaitable<void> stop_io(RpcApi& api);

// --- accounts ------------------------------------------------------------------------------
// The blob folders of every account.
async::Awaitable<std::vector<std::filesystem::path>> blob_dirs(RpcApi& api);
// Whether the account sends through a proxy.
async::Awaitable<OnAccount<bool>> proxy_enabled(RpcApi& api, uint32_t account);
// The number of fresh messages of the accounts that are not muted: the tray's badge.
async::Task<uint64_t> unread_badge_count(RpcApi& api);
// Sends `text` as a reply quoting message `msg`, into the chat that message is in now.
async::Task<void> reply_to_message(RpcApi& api, uint32_t account, uint32_t msg, std::string text);

// --- webxdc app windows --------------------------------------------------------------------
// The app's own update, as its page sent it.
async::Awaitable<OnAccount<void>> send_webxdc_update(RpcApi& api, uint32_t account, uint32_t msg,
                                                     StatusUpdateItem update);
// The app's updates after serial `last_known`, as the JSON text the page reads.
async::Awaitable<OnAccount<std::string>> webxdc_updates(RpcApi& api, uint32_t account, uint32_t msg,
                                                        uint32_t last_known);

// How a window joins its app's realtime channel.
enum class RealtimeJoin {
  AlreadyJoined,  // nothing to do
  Quietly,        // joined again within the minute: no further advertisement mail
  Advertise,      // joins by sending the advertisement
};
// Joins the app's realtime channel: `decide` runs once the account is found; `undo` runs
// when the advertisement fails.
async::Awaitable<OnAccount<void>> join_webxdc_realtime(RpcApi& api, uint32_t account, uint32_t msg,
                                                       std::function<RealtimeJoin()> decide,
                                                       std::function<void()> undo);
async::Awaitable<OnAccount<void>> send_webxdc_realtime_data(RpcApi& api, uint32_t account, uint32_t msg,
                                                            std::vector<uint8_t> data);
async::Awaitable<OnAccount<void>> leave_webxdc_realtime(RpcApi& api, uint32_t account, uint32_t msg);

// What an app window shows: the app message as loaded when the window opens (its requests
// read the app's files by it), its info, the chat's name, and the app's icon when asked for.
struct WebxdcWindowApp {
  Message message;
  WebxdcAppInfo info;
  std::string chat_name;
  std::optional<Result<std::vector<uint8_t>>> icon;
};
// Why an app window cannot show its app: the account or the message is gone (`error` tells
// why the message did not load), or another failure.
struct WebxdcWindowFailure {
  enum Kind { AccountMissing, MessageMissing, Other } kind;
  Error error;
};
async::Awaitable<std::expected<WebxdcWindowApp, WebxdcWindowFailure>> webxdc_window_app(RpcApi& api, uint32_t account,
                                                                                       uint32_t msg, bool with_icon);
// The info of the app of `msg`, a message of the account.
async::Awaitable<OnAccount<WebxdcAppInfo>> webxdc_app_info(RpcApi& api, uint32_t account, const Message& msg);
// The app's info and the name the account shows, for the app's bridge script.
struct WebxdcBridgeFacts {
  WebxdcAppInfo info;
  std::optional<std::string> display_name;
};
async::Awaitable<OnAccount<WebxdcBridgeFacts>> webxdc_bridge_facts(RpcApi& api, uint32_t account, const Message& msg);
// The app's file at `path`, opened on the blocking pool to be read in pieces.
async::Awaitable<OnAccount<WebxdcBlobSource>> open_webxdc_file(RpcApi& api, uint32_t account, const Message& msg,
                                                               std::string path);
// The icon of the app of message `msg`.
async::Task<std::vector<uint8_t>> webxdc_icon(RpcApi& api, uint32_t account, uint32_t msg);

}  // namespace avelin::api::shell_facade
