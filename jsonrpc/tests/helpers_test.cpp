// The method helpers: account lookup, configuration keys by name, broadcast channels, the
// backup QR wait and notifications.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "api/helpers.hpp"
#include "chat/chat.hpp"
#include "context/context.hpp"
#include "support/samples.hpp"
#include "test_support/test_context.hpp"

namespace avelin::api {
namespace {

using testing::run;

// Calls the helpers behind the API methods directly, without a dispatcher, on one fresh account in
// a temporary folder. Most coroutines are driven to their end by `run`; the backup QR test instead
// spawns them on the shared test runtime, because they have to stay suspended while the test
// thread acts. Results are checked both through the helpers and in the account's database.
struct ApiHelpers : ::testing::Test {
  testing::TempDir dir;
  std::unique_ptr<RpcApi> api;
  uint32_t id = 0;
  ApiHelpers() {
    auto accounts = Accounts::create_or_open(dir.path() / "accounts", true);
    EXPECT_TRUE(accounts) << accounts.error().to_string();
    api = std::make_unique<RpcApi>(std::move(*accounts));
    id = *api->accounts().add_account();
  }
  Context& ctx() { return *api->accounts().get_account(id); }
};

TEST_F(ApiHelpers, ContextLookupNamesAMissingId) {
  auto found = run(get_context_by_account_id(*api, id));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->get_id(), id);
  // After the removal the same id separates the two lookups: one turns a missing account into an
  // error, the other succeeds with an empty optional.
  ASSERT_TRUE(run(api->accounts().remove_account(id)));
  auto gone = run(get_context_by_account_id(*api, id));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "account with id " + std::to_string(id) + " not found");
  auto none = run(lookup_account_context(*api, id));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(ApiHelpers, ConfigKeysByNameWithTheInterfacesOwnKeys) {
  // The key is matched by exact case, also in its prefix: "ui.desktop.theme" is accepted though
  // never set, while "UI.desktop.theme" is unknown.
  auto get = [&](std::string_view key) { return get_config_by_key(ctx(), key); };
  auto set = [&](std::string key, std::optional<std::string> v) { return run(set_config_by_key(ctx(), key, v)); };
  EXPECT_EQ(*get("ui.desktop.theme"), std::nullopt);
  EXPECT_EQ(*get("displayname"), std::nullopt);
  // Never set here, yet it reads "2": some keys have a default, while displayname without a value
  // reads as nullopt.
  EXPECT_EQ(*get("show_emails"), "2");
  EXPECT_EQ(get("UI.desktop.theme").error().to_string(), "unknown key UI.desktop.theme");
  EXPECT_EQ(get("no_such_key").error().to_string(), "unknown key no_such_key");

  ASSERT_TRUE(set("ui.desktop.theme", "dark"));
  EXPECT_EQ(*get("ui.desktop.theme"), "dark");
  EXPECT_EQ(*ctx().sql.get_raw_config("ui.desktop.theme"), "dark");
  // Setting nullopt clears the value, so the next read is again the one of a key that was never
  // set.
  ASSERT_TRUE(set("ui.desktop.theme", std::nullopt));
  EXPECT_EQ(*get("ui.desktop.theme"), std::nullopt);

  EXPECT_EQ(set("Addr", "x@example.org").error().to_string(), "unknown key Addr");
  ASSERT_TRUE(set("displayname", "Me"));
  EXPECT_EQ(*get("displayname"), "Me");
  ASSERT_TRUE(set("displayname", std::nullopt));
  EXPECT_EQ(*get("displayname"), std::nullopt);
}

TEST_F(ApiHelpers, BroadcastChannelNeedsANameThatSurvivesNormalisation) {
  ASSERT_TRUE(ctx().set_config(Config::ConfiguredAddr, "me@example.org"));
  // The fallback of 99 keeps a failing query from passing as one of the expected counts, 0 and 1.
  auto chats = [&] { return ctx().sql.count("SELECT COUNT(*) FROM chats WHERE type=160").value_or(99); };
  // The name holds only spaces and newlines, so nothing is left of it; the call must fail before a
  // chat row is written, hence the count of 0 after it.
  EXPECT_FALSE(run(rpc_create_broadcast_body(*api, id, "\n  \n ")));
  EXPECT_EQ(chats(), 0u);
  auto made = run(rpc_create_broadcast_body(*api, id, "News"));
  ASSERT_TRUE(made) << made.error().to_string();
  auto chat = Chat::load_from_db(ctx(), *made);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->typ, Chattype::OutBroadcast);
  EXPECT_EQ(chat->name, "News");
  EXPECT_EQ(chat->grpid.size(), 24u);
  EXPECT_EQ(chats(), 1u);
  EXPECT_FALSE(run(rpc_create_broadcast_body(*api, id + 1, "News")));
}

TEST_F(ApiHelpers, EveryWaiterGetsTheBackupQrAndADroppedStateFailsThem) {
  auto& rt = testing::test_runtime();
  // Starts the coroutine on the runtime's own threads and hands back a future, so the test thread
  // stays free to set the value or drop the state.
  auto wait = [&](uint32_t account) {
    return boost::asio::co_spawn(rt.executor(), wait_for_backup_qr(*api, account), boost::asio::use_future);
  };
  // The count of waiters only rises until a value is set, so watching it misses nothing.
  auto until_waiting = [&](uint32_t account, size_t n) {
    // Polls until `n` coroutines are suspended on the value. Without this the value might be set
    // before they wait, and the test would only show the path of a late caller.
    while (api->account_state(account)->backup_provider_qr.waiting() < n)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto a = wait(id);
  auto b = wait(id);
  until_waiting(id, 2);
  Qr qr;
  qr.kind = QrKind::Backup2;
  qr.auth_token = "token";
  qr.node_addr = NodeAddr{std::string(64, 'a'), std::nullopt, {"127.0.0.1:4000"}};
  // The codes are compared through their formatted text, which is made once here before the value
  // is handed over.
  const std::string text = *format_backup_qr(qr);
  api->account_state(id)->backup_provider_qr.set(qr);
  // Both futures must yield: setting the value wakes all waiters, not just the first.
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra);
  ASSERT_TRUE(rb);
  EXPECT_EQ(*format_backup_qr(*ra), text);
  EXPECT_EQ(*format_backup_qr(*rb), text);
  // A later caller gets the value at once.
  EXPECT_EQ(*format_backup_qr(*run(wait_for_backup_qr(*api, id))), text);

  // No account has this id, and still the wait suspends rather than fails: the state is kept by
  // id, apart from the list of accounts.
  auto c = wait(id + 7);
  until_waiting(id + 7, 1);
  // Dropping the state has to wake the waiter with an error; otherwise the get() below would block
  // forever.
  api->drop_account_state(id + 7);
  auto rc = c.get();
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().to_string(), "No backup being provided (account state dropped)");
}

TEST(Notifications, AreNeverExecuted) {
  // The answer is the same for both names and whatever the parameters are, so a notification does
  // not reveal whether a method exists.
  EXPECT_EQ(handle_notification("get_system_info", nullptr), (RpcError{-32601, "Method not found"}));
  EXPECT_EQ(handle_notification("no_such_method", boost::json::array{1, 2}), (RpcError{-32601, "Method not found"}));
}

}  // namespace
}  // namespace avelin::api
