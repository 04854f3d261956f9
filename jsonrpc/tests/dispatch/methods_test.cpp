// Method bodies on a fresh account through the dispatcher, where the API adds logic of its
// own to the core's.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "api/types/json_writer.hpp"
#include "context/context.hpp"
#include "rpc_fixture.hpp"
#include "transport/login_param.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

// Sends requests by method name with parameters as JSON text, then checks the JSON or the error
// that comes back. The constructor adds an account to the fresh folder, so a leading 1 in the
// parameters names that account, and a test that adds another gets id 2. Expected successes go
// through ok, which fails the test on an error, while call hands back the outcome so that a
// refusal can be examined. Where a state is easier to write than to reach through requests, a test
// inserts rows through ctx->sql and then asks the API about them. Nothing carries over between
// tests, but steps inside one build on each other.
struct Methods : RpcFixture {
  Methods() {
    // EXPECT, because gtest's ASSERT macros return from the function and do not compile in a
    // constructor.
    EXPECT_EQ(ok("add_account", "[]"), json::value(1));
    ctx = api->accounts().get_account(1);
  }
  // As a member of the derived struct it is destroyed before the base destructor stops the runtime
  // and resets api.
  ContextRef ctx;
};

TEST_F(Methods, StorageReportCountsTablesWhateverTheirNames) {
  // A restored backup can hold tables of any name; counting them must not run their names
  // as SQL.
  ASSERT_TRUE(ctx->sql.execute(R"(CREATE TABLE "odd ""name; x" (v BLOB))"));
  // Three rows of 400,000 bytes give the table 1,200,000 bytes of blobs and the count of 3
  // expected below.
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(ctx->sql.execute(R"(INSERT INTO "odd ""name; x" (v) VALUES (zeroblob(400000)))"));
  std::string report(ok("get_storage_usage_report_string", "[1]").as_string());
  EXPECT_TRUE(report.starts_with("Storage Usage:\n[Blob Directory Size]: 0 B\n[Database Size]: ")) << report;
  // In SQL a doubled quote inside a quoted name stands for one quote, so the report must show the
  // name with a single one.
  auto line = report.find("   odd \"name; x ");
  ASSERT_NE(line, std::string::npos) << report;
  // Keeps just this table's line, so that the row count cannot be matched from another one.
  // Without a newline after it, substr would stop at the end of the report.
  std::string row = report.substr(line, report.find('\n', line) - line);
  EXPECT_TRUE(row.ends_with(",      3 rows")) << row;
  EXPECT_NE(report.find("\n[Webxdc With Biggest Status Update Space Usage]:\n"), std::string::npos);
}

TEST_F(Methods, TransportListWithholdsPasswords) {
  avelin::EnteredLoginParam entered;
  entered.addr = "alice@example.org";
  // Both passwords contain the word secret, so one search of the whole serialized reply finds
  // either of them under any key.
  entered.imap.password = "imap-secret";
  entered.imap.server = "imap.example.org";
  entered.smtp.password = "smtp-secret";
  // Inserting the row directly gives the account a transport without logging in to a server.
  ASSERT_TRUE(ctx->sql.execute("INSERT INTO transports (addr, entered_param, configured_param) VALUES (?, ?, '{}')",
                               {entered.addr, to_json_string(entered)}));
  json::value list = ok("list_transports", "[1]");
  std::string text = json::serialize(list);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  ASSERT_EQ(list.as_array().size(), 1u);
  const json::object& t = list.as_array()[0].as_object();
  EXPECT_EQ(t.at("addr"), json::value("alice@example.org"));
  EXPECT_EQ(t.at("imapServer"), json::value("imap.example.org"));
  // The keys stay in the reply when the values are withheld: one is an empty string, the other
  // null.
  EXPECT_EQ(t.at("password"), json::value(""));
  EXPECT_TRUE(t.at("smtpPassword").is_null());
}

TEST_F(Methods, AccountManager) {
  EXPECT_EQ(ok("add_account", "[]"), json::value(2));
  // Adding an account also selects it.
  EXPECT_EQ(ok("get_selected_account_id"), json::value(2));
  // Account 7 does not exist and account 1 is left out: the unknown id is dropped and the unnamed
  // account follows the named ones, giving [2,1].
  ASSERT_TRUE(call("set_accounts_order", "[[2, 7]]"));
  EXPECT_EQ(json::serialize(ok("get_all_account_ids")), "[2,1]");
  ASSERT_TRUE(call("select_account", "[1]"));
  EXPECT_EQ(ok("get_selected_account_id"), json::value(1));
  auto bad = call("select_account", "[9]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, -1);
  EXPECT_EQ(ok("get_account_info", "[2]").at("kind"), json::value("Unconfigured"));
  ASSERT_TRUE(call("remove_account", "[2]"));
  EXPECT_EQ(json::serialize(ok("get_all_account_ids")), "[1]");
  // Removing an account twice is an error, not a silent success.
  auto gone = call("remove_account", "[2]");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no account with id 2");
}

TEST_F(Methods, ConfigurationKeys) {
  ASSERT_TRUE(call("set_config", R"([1, "displayname", "Alice"])"));
  ASSERT_TRUE(call("batch_set_config", R"([1, {"ui.theme": "dark", "selfstatus": null}])"));
  // Sorted output makes the comparison independent of key order: selfstatus is asked for last but
  // comes before ui.theme. The key set to null reads back as null.
  EXPECT_EQ(api::write_sorted(ok("batch_get_config", R"([1, ["displayname", "ui.theme", "selfstatus"]])")),
            R"({"displayname":"Alice","selfstatus":null,"ui.theme":"dark"})");
  // The failing entry is named with its value; entries before it stay set.
  auto batch = call("batch_set_config", R"([1, {"displayname": "Al", "no_such_key": "x\"y\\\n"}])");
  ASSERT_FALSE(batch);
  // The JSON text decodes to x, a quote, y, a backslash and a newline; the message shows that
  // value in quotes with those characters escaped again.
  EXPECT_EQ(batch.error().message, R"(Can't set no_such_key to Some("x\"y\\\n"): unknown key no_such_key)");
  EXPECT_EQ(ok("get_config", R"([1, "displayname"])"), json::value("Al"));
  // Clearing an unknown key is refused too, and the null is shown as None.
  auto none = call("batch_set_config", R"([1, {"no_such_key": null}])");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Can't set no_such_key to None: unknown key no_such_key");
  auto unknown = call("get_config", R"([1, "no_such_key"])");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (api::RpcError{-1, "unknown key no_such_key"}));
}

TEST_F(Methods, ContactsAndChats) {
  auto bad = call("create_contact", R"([1, "not an address", null])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "provided email address is not a valid email address");
  json::value contact = ok("create_contact", R"([1, "bob@example.net", "Bob"])");
  // The id as JSON text, ready to be joined into the parameter arrays below.
  std::string cid = json::serialize(contact);
  EXPECT_EQ(ok("lookup_contact_id_by_addr", R"([1, "bob@example.net"])"), contact);
  // A scanned mailto: text makes a contact the user has not chosen: lookup and the contact
  // list both leave it out.
  EXPECT_EQ(ok("check_qr", R"([1, "mailto:carol@example.net"])").at("kind"), json::value("addr"));
  EXPECT_TRUE(ok("lookup_contact_id_by_addr", R"([1, "carol@example.net"])").is_null());
  EXPECT_EQ(json::serialize(ok("get_contact_ids", "[1, 4, null]")), "[" + cid + "]");  // address-only contacts
  EXPECT_EQ(ok("get_contact", "[1, " + cid + "]").at("displayName"), json::value("Bob"));
  // Asking for the chat does not create it: the answer is null until create_chat_by_contact_id has
  // run.
  EXPECT_TRUE(ok("get_chat_id_by_contact_id", "[1, " + cid + "]").is_null());
  json::value chat = ok("create_chat_by_contact_id", "[1, " + cid + "]");
  EXPECT_EQ(ok("get_chat_id_by_contact_id", "[1, " + cid + "]"), chat);
  std::string chat_id = json::serialize(chat);
  auto entries = ok("get_chatlist_entries", "[1, null, null, null]").as_array();
  EXPECT_NE(std::find(entries.begin(), entries.end(), chat), entries.end());
  // Mute: for an hour, forever, and 0 refused.
  ASSERT_TRUE(call("set_chat_mute_duration", "[1, " + chat_id + R"(, {"kind": "Until", "duration": 3600}])"));
  EXPECT_EQ(ok("is_chat_muted", "[1, " + chat_id + "]"), json::value(true));
  // The largest signed 64-bit value: a plain sum with the current time would overflow, yet the
  // chat must still read as muted.
  ASSERT_TRUE(call("set_chat_mute_duration", "[1, " + chat_id + R"(, {"kind": "Until", "duration": 9223372036854775807}])"));
  EXPECT_EQ(ok("is_chat_muted", "[1, " + chat_id + "]"), json::value(true));
  ASSERT_TRUE(call("set_chat_mute_duration", "[1, " + chat_id + R"(, {"kind": "NotMuted"}])"));
  EXPECT_EQ(ok("is_chat_muted", "[1, " + chat_id + "]"), json::value(false));
  // Tried while the chat is unmuted, so the next check shows that the refused call did not mute
  // it.
  EXPECT_FALSE(call("set_chat_mute_duration", "[1, " + chat_id + R"(, {"kind": "Until", "duration": 0}])"));
  EXPECT_EQ(ok("is_chat_muted", "[1, " + chat_id + "]"), json::value(false));
  auto special = call("delete_contact", "[1, 1]");
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error().message, "Can not delete special contact");
}

// Resending checks every message, its state included, before it changes any.
TEST_F(Methods, ResendChecksEveryMessageBeforeChangingAny) {
  json::value self_chat = ok("create_chat_by_contact_id", "[1, 1]");
  auto add = [&](int64_t state, std::string_view error) {
    auto id = ctx->sql.insert(
        "INSERT INTO msgs (chat_id, from_id, to_id, timestamp, timestamp_sent, type, state, txt, rfc724_mid, error) "
        "VALUES (?, 1, 1, 1000, 1000, 10, ?, 'note', ?, ?)",
        {self_chat.to_number<int64_t>(), state, "m" + std::to_string(state) + "@example.org",
         std::string(error)});
    // The insert can fail or give no id, hence the two checks. The lambda returns a value, which
    // rules out ASSERT, so it records the failure and falls back to 0.
    EXPECT_TRUE(id && *id);
    return id && *id ? std::to_string(**id) : std::string("0");
  };
  auto row = [&](const std::string& id) {
    auto state = ctx->sql.query_value<int64_t>("SELECT state FROM msgs WHERE id=?", {std::stoll(id)});
    auto error = ctx->sql.query_value<std::string>("SELECT error FROM msgs WHERE id=?", {std::stoll(id)});
    EXPECT_TRUE(state && *state && error && *error);
    return std::pair<int64_t, std::string>(state && *state ? **state : -1, error && *error ? **error : "");
  };
  std::string failed = add(24, "timed out");
  std::string draft = add(19, "");
  // The order matters: the message that may be resent comes first, so checking and changing one at
  // a time would already have altered it when the draft is refused.
  auto refused = call("resend_messages", "[1, [" + failed + ", " + draft + "]]");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unexpected message state Draft");
  // Untouched: the refusal came before any change.
  EXPECT_EQ(row(failed), (std::pair<int64_t, std::string>(24, "timed out")));
  auto missing = call("resend_messages", "[1, [" + failed + ", 999999]]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(row(failed), (std::pair<int64_t, std::string>(24, "timed out")));
}

// Each step of sending a message names itself before the cause.
TEST_F(Methods, SendMessageNamesTheStepThatFailed) {
  // The file does not exist, so the message cannot be built and sending is never reached.
  auto made = call("send_msg", R"([1, 10, {"file": "/no/such/file.bin"}])");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message.starts_with("Failed to create message: ")) << made.error().message;
  // Plain text can be built into a message, so here the failure comes from the sending step.
  auto sent = call("send_msg", R"([1, 3, {"text": "into the trash"}])");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().message.starts_with("Failed to send created message: ")) << sent.error().message;
  // The message must be longer than its prefix, so that a cause follows it.
  EXPECT_GT(sent.error().message.size(), std::string_view("Failed to send created message: ").size());
}

// The own keys go out into a folder and come into another account from it.
TEST_F(Methods, OwnKeysExportAndImport) {
  ASSERT_TRUE(call("set_config", R"([1, "addr", "alice@example.org"])"));
  // Both addresses are set by hand, which spares this test a login to a server.
  ASSERT_TRUE(call("set_config", R"([1, "configured_addr", "alice@example.org"])"));
  auto info = ok("get_chat_securejoin_qr_code", "[1, null]");  // makes the key pair
  ASSERT_TRUE(info.is_string());
  std::filesystem::path out = dir / "keys";
  std::filesystem::create_directories(out);
  // Serializing the path quotes it and escapes characters such as backslashes, keeping the
  // parameters valid JSON.
  ASSERT_TRUE(call("export_self_keys", "[1, " + json::serialize(json::value(out.string())) + ", null]"));
  EXPECT_FALSE(std::filesystem::is_empty(out));
  EXPECT_EQ(ok("add_account", "[]"), json::value(2));
  auto imported = call("import_self_keys", "[2, " + json::serialize(json::value(out.string())) + ", null]");
  EXPECT_TRUE(imported) << imported.error().message;
  // This folder was never created, and importing from it must be an error.
  auto missing = call("import_self_keys", "[2, " + json::serialize(json::value((dir / "none").string())) + ", null]");
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace avelin::testing
