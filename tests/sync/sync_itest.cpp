// Devices of one user on the loopback Dovecot and Postfix: what the user changes on one
// device, in the core or through the API, reaches the others through the hidden sync
// message that its inbox loop uploads, and a sync message forged with GnuPG or OpenPGP.js,
// claiming the user's address, changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <fstream>
#include <functional>

#include "accounts/accounts.hpp"
#include "api/dispatch.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "async/testing.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/groups.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "loopback/loopback.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "peer_shell/peer_shell.hpp"
#include "peer_shell/pgp_peers.hpp"
#include "qr/apply.hpp"
#include "qr/join.hpp"
#include "securejoin/constants.hpp"
#include "securejoin/link.hpp"
#include "securejoin/securejoin.hpp"
#include "sync/save_message.hpp"
#include "test_support/test_context.hpp"
#include "test_support/test_net.hpp"
#include "token/token.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using testing::NetAccount;
using testing::test_runtime;
// The upper bound handed to each wait in these tests. A condition that holds sooner ends its wait
// sooner, so the long limit costs time just when something fails.
constexpr auto kWait = std::chrono::seconds(120);

// Runs a task to its end on the test runtime. A failed task is recorded without stopping the test,
// and the caller gets T{}, so T must be default-constructible unless it is void. The streamed
// r.error() is evaluated only when the expectation fails.
template <class T>
T run(async::Task<T> task) {
  auto r = async::block_on(test_runtime(), std::move(task));
  EXPECT_TRUE(r) << r.error().to_string();
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

// A failed query counts as 999. The callers compare with 0, 1 or 2, so a database error can't pass
// for the expected number.
size_t count(NetAccount& on, const std::string& sql, SqlValues v = {}) {
  return on.ctx().sql.count(sql, v).value_or(999);
}

class SyncLoopback : public mailserver::MailServerTest {
 protected:
  // Makes a mailbox name that no other call in this process gets: with process id 4321 the first
  // call for "sync" asks for "sync4321x1", the next one for "...x2". The "x" keeps process id and
  // counter apart. On failure the test is marked failed and an empty user is returned.
  mailserver::User fresh_user(const std::string& prefix) {
    static int n = 0;
    auto u = server().add_user(prefix + std::to_string(::getpid()) + "x" + std::to_string(++n));
    EXPECT_TRUE(u) << u.error().to_string();
    return u.value_or(mailserver::User{});
  }
  void start(NetAccount& a, const mailserver::User& user, bool bcc_self) {
    start(a.ctx(), user, bcc_self);
  }
  // Settings are written before start_io so that the loops begin with them. The two waits then
  // hold the test back until the device is connected and has seen its inbox, so that mail injected
  // afterwards meets a running device. ASSERT_* needs a void function and, on failure, returns
  // from this helper, not from the calling test.
  void start(Context& ctx, const mailserver::User& user, bool bcc_self) {
    ASSERT_TRUE(loopback::configure(ctx, server().host, server().ports.imap,
                                    server().ports.smtp_plain, user));
    ASSERT_TRUE(ctx.set_config(Config::MvboxMove, "0"));
    ASSERT_TRUE(ctx.set_config_bool(Config::BccSelf, bcc_self));
    ASSERT_TRUE(async::block_on(test_runtime(), ctx.start_io()));
    ASSERT_TRUE(eventually([&] { return loopback::imap_loops_idle(ctx); }, kWait));
    ASSERT_TRUE(eventually([&] { return loopback::inbox_seen(ctx).value_or(false); }, kWait));
  }
  // Takes pointers because an initializer_list can't hold references.
  static void stop(std::initializer_list<NetAccount*> all) {
    for (auto* a : all) (void)async::block_on(test_runtime(), a->ctx().stop_io());
  }
  // A failed lookup and an unknown grpid both give ChatId{}, which chat() turns into nullopt. The
  // two can therefore be nested inside a polled condition while the chat doesn't exist yet.
  ChatId by_grpid(NetAccount& on, const std::string& grpid) {
    auto found = get_chat_id_by_grpid(on.ctx(), grpid);
    return found && *found ? (*found)->id : ChatId{};
  }
  std::optional<Chat> chat(NetAccount& on, ChatId id) {
    if (id == ChatId{}) return std::nullopt;
    auto c = Chat::load_from_db(on.ctx(), id);
    return c ? std::optional<Chat>(*c) : std::nullopt;
  }
  MsgId msg(NetAccount& on, const std::string& mid) { return msg(on.ctx(), mid); }
  // Flattens "query failed" and "no such message" into MsgId{}, so a wait for arrival just
  // compares with MsgId{}.
  static MsgId msg(Context& on, const std::string& mid) {
    return rfc724_mid_exists(on, mid).value_or(std::nullopt).value_or(MsgId{});
  }
};

// A request through the API's dispatcher; its result, null when it failed.
boost::json::value request(std::shared_ptr<api::RpcApi> api, std::string method, std::string params) {
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns them
  // across the co_await. The arguments are copied rather than moved in, because the failure text
  // below still prints method and params.
  auto r = async::block_on(test_runtime(), [](std::shared_ptr<api::RpcApi> a, std::string m,
                                              std::string p) -> async::Task<api::Outcome> {
    co_return co_await api::dispatch_request(*a, std::move(m), std::move(p));
  }(api, method, params));
  // Failure has two layers: r is empty when the task itself failed, *r when the dispatcher
  // answered with an API error. The text is taken from whichever layer failed.
  EXPECT_TRUE(r && *r) << method << " " << params << ": "
                       << (!r ? r.error().to_string() : !*r ? r->error().message : "");
  return r && *r ? **r : boost::json::value();
}

// nullopt means that no path is set, which stays distinct from a file with no bytes, read as an
// empty string.
std::optional<std::string> file_bytes(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SyncLoopback, ChangesOnOneDeviceReachTheOthers) {
  auto u = fresh_user("sync");
  auto b = fresh_user("syncpeer");
  NetAccount a(u.address);
  NetAccount a2(a, NetAccount::SecondDevice{});
  NetAccount a3(a, NetAccount::SecondDevice{});
  // Just the first device starts with BccSelf on. The other two start with it off, and the batch
  // check below expects them to have turned it on themselves.
  start(a, u, true);
  start(a2, u, false);
  start(a3, u, false);

  // Two messages of a stranger: contact requests on every device.
  loopback::Sender bob(b.address, u.address);
  auto keep = bob.write("keep this"), gone = bob.write("delete this");
  ASSERT_TRUE(loopback::inject(server(), b.address, u.address, {keep.mail, gone.mail}));
  // The relay may hand the two to the mailbox in either order: wait for both.
  for (auto* d : {&a, &a2, &a3})
    ASSERT_TRUE(eventually([&] {
      return msg(*d, keep.rfc724_mid) != MsgId{} && msg(*d, gone.rfc724_mid) != MsgId{};
    }, kWait));
  // ChatId and MsgId values belong to one device's database. The other devices find this chat
  // through the Message-ID of the mail in it.
  ChatId request = Message::load_from_db(a.ctx(), msg(a, keep.rfc724_mid))->chat_id;

  // From here to delete_msgs, each change leaves a trace of its own that the polled condition
  // below looks for on the other devices: name, mute, visibility, acceptance, block, display name,
  // saved copy and deletion.
  ChatId group = create_group(a.ctx(), "Team").value();
  ChatId channel = create_broadcast(a.ctx(), "News").value();
  run(set_chat_name(a.ctx(), group, "Team 2", true));
  ASSERT_TRUE(chat_set_mute_duration(a.ctx(), group, MuteDuration::forever(), true));
  ASSERT_TRUE(chat_set_visibility(a.ctx(), group, ChatVisibility::Pinned, true));
  ASSERT_TRUE(chat_set_visibility(a.ctx(), channel, ChatVisibility::Archived, true));
  ASSERT_TRUE(chat_accept_ex(a.ctx(), request, true));
  ContactId dave = Contact::create_ex(a.ctx(), true, "Dave", "dave@example.test").value();
  ASSERT_TRUE(block_contact(a.ctx(), true, dave, true));
  ASSERT_TRUE(a.ctx().set_config(Config::Displayname, "Alice A."));
  ASSERT_TRUE(save_msgs(a.ctx(), {msg(a, keep.rfc724_mid)}));
  run(delete_msgs(a.ctx(), {msg(a, gone.rfc724_mid)}, false));
  const std::string link = run(get_securejoin_qr(a.ctx(), std::nullopt));
  // The grpid is the same on the user's devices while the local chat number need not be, so it
  // serves as the key for the lookups on a2 and a3. The invite number is read after
  // get_securejoin_qr has run, so that it belongs to the link.
  const std::string grpid = chat(a, group)->grpid, channel_id = chat(a, channel)->grpid;
  const auto inv = lookup_token(a.ctx(), TokenNamespace::InviteNumber, std::nullopt).value();

  for (auto* d : {&a2, &a3}) {
    auto& on = *d;
    // The whole batch is one condition, polled until everything holds at the same time. Lookups
    // that fail or find nothing yet make it false instead of ending the test, and a message not
    // found leads through Message{} to an empty chat.
    EXPECT_TRUE(eventually([&] {
      auto g = chat(on, by_grpid(on, grpid));
      auto c = chat(on, by_grpid(on, channel_id));
      auto r = chat(on, Message::load_from_db(on.ctx(), msg(on, keep.rfc724_mid))
                            .value_or(Message{})
                            .chat_id);
      // The tests of g, c and r stand before their uses, since each is empty until its chat
      // exists. The zero count for the deleted mail has meaning because its arrival on this device
      // was awaited above: it was there and is now gone.
      return g && g->name == "Team 2" && g->visibility == ChatVisibility::Pinned &&
             g->mute_duration == MuteDuration::forever() && c &&
             c->visibility == ChatVisibility::Archived && r && r->blocked == Blocked::Not &&
             count(on, "SELECT COUNT(*) FROM contacts WHERE addr='dave@example.test' AND blocked=1") == 1 &&
             on.ctx().get_config(Config::Displayname).value_or(std::nullopt) == "Alice A." &&
             get_saved_msg_id(on.ctx(), msg(on, keep.rfc724_mid)).value_or(std::nullopt) &&
             count(on, "SELECT COUNT(*) FROM msgs WHERE rfc724_mid=? AND chat_id!=3",
                   {gone.rfc724_mid}) == 0 &&
             lookup_token(on.ctx(), TokenNamespace::InviteNumber, std::nullopt).value_or(std::nullopt) == inv &&
             // switched on after the batch: this device takes part from now on
             on.ctx().get_config(Config::BccSelf).value_or(std::nullopt) == "1";
    }, kWait)) << "device " << (d == &a2 ? 2 : 3);
    // The same pattern finds sync messages in the check at the end of this test. With hidden=0 it
    // must match nothing, so no sync message shows up as an ordinary one.
    EXPECT_EQ(count(on, "SELECT COUNT(*) FROM msgs WHERE hidden=0 AND param LIKE '%S=20%'"), 0u);
  }

  // Withdrawn on the first device, withdrawn everywhere.
  run(set_config_from_qr(a.ctx(), link));
  // Both devices have already shown the invite number, so reaching zero means that the tokens were
  // removed, not that they never came.
  for (auto* d : {&a2, &a3})
    EXPECT_TRUE(eventually([&] { return count(*d, "SELECT COUNT(*) FROM tokens WHERE foreign_key=''") == 0; }, kWait));
  // Nothing travelled back: only the first device ever sent a sync message.
  for (auto* d : {&a2, &a3})
    EXPECT_EQ(count(*d, "SELECT COUNT(*) FROM msgs WHERE from_id=1 AND param LIKE '%S=20%' AND chat_id!=3"), 0u);
  stop({&a, &a2, &a3});
}

// The user's actions through the API on the first device: saving a message, deleting one on
// this account and an own note for everyone, the avatar set and removed, a transport added
// and removed. The second device repeats each.
TEST_F(SyncLoopback, ActionsThroughTheApiReachTheOtherDevice) {
  auto u = fresh_user("syncapi");
  auto b = fresh_user("syncapipeer");
  auto extra = fresh_user("syncapix");
  testing::TempDir dir;
  auto accounts = Accounts::create_or_open(dir.path() / "accounts", true);
  ASSERT_TRUE(accounts) << accounts.error().to_string();
  auto api = std::make_shared<api::RpcApi>(std::move(*accounts));
  // Both accounts store the same key pair before they start. They stand for two devices of one
  // user, and the second must be able to decrypt what the first encrypts to its own address.
  const KeyPair key = testing::new_keypair(u.address);
  std::vector<ContextRef> dev;
  // The flag doubles as the bcc_self argument: the first account is the one that sends, the second
  // starts with it off.
  for (bool first : {true, false}) {
    auto id = api->accounts().add_account();
    ASSERT_TRUE(id) << id.error().to_string();
    dev.push_back(api->accounts().get_account(*id));
    ASSERT_TRUE(save_self_keypair(*dev.back(), key));
    start(*dev.back(), u, first);
  }
  // These references point into contexts held by dev, which isn't changed after the loop and
  // outlives their use.
  Context& a = *dev[0];
  Context& a2 = *dev[1];
  const std::string acc = std::to_string(a.get_id());

  loopback::Sender bob(b.address, u.address);
  auto keep = bob.write("keep this"), gone = bob.write("delete this");
  ASSERT_TRUE(loopback::inject(server(), b.address, u.address, {keep.mail, gone.mail}));
  // An own encrypted note, which the second device gets as the copy to the own address.
  const std::string self_chat = boost::json::serialize(request(api, "create_chat_by_contact_id", "[" + acc + ", 1]"));
  const std::string note = boost::json::serialize(
      request(api, "send_msg", "[" + acc + ", " + self_chat + R"(, {"text": "a note"}])"));
  // The number in note is valid in the first account's database alone, so the Message-ID is
  // fetched to follow the note on the second device.
  const std::string note_mid = Message::load_from_db(a, MsgId{uint32_t(std::stoul(note))})->rfc724_mid;
  // The second device must hold the three messages before the first acts on them. Otherwise the
  // zero counts below would also be true of mail that hadn't arrived.
  for (Context* d : {&a, &a2})
    ASSERT_TRUE(eventually([&] {
      return msg(*d, keep.rfc724_mid) != MsgId{} && msg(*d, gone.rfc724_mid) != MsgId{} &&
             msg(*d, note_mid) != MsgId{};
    }, kWait));

  auto png = base64::decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
  ASSERT_TRUE(png);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before set_config is given its path.
  std::ofstream(dir.path() / "me.png", std::ios::binary) << *png;
  request(api, "save_msgs", "[" + acc + ", [" + std::to_string(uint32_t(msg(a, keep.rfc724_mid))) + "]]");
  request(api, "delete_messages", "[" + acc + ", [" + std::to_string(uint32_t(msg(a, gone.rfc724_mid))) + "]]");
  request(api, "delete_messages_for_all", "[" + acc + ", [" + note + "]]");
  // Serializing the path quotes and escapes it, so it stays valid JSON whatever characters the
  // temporary directory has.
  request(api, "set_config", "[" + acc + R"(, "selfavatar", )" +
                                 boost::json::serialize(boost::json::value((dir.path() / "me.png").string())) + "]");
  const auto params = loopback::transport_params(server().host, server().ports.imap, server().ports.smtp_plain, extra);
  // The transport is added in the core, not by a request: first stored, then announced by an
  // explicit call. The announcement comes second so that the new entry is already there.
  ASSERT_TRUE(save_transport(a, params.entered, params.configured, unix_time_now()));
  ASSERT_TRUE(send_transports_sync(a));

  auto avatar = [](Context& on) { return on.get_config(Config::Selfavatar).value_or(std::nullopt); };
  // Rows in chat 3 don't count as live, as in the first test. A failed query gives 9, which
  // matches neither 0 nor 1.
  auto live = [](Context& on, const std::string& mid) {
    return on.sql.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid=? AND chat_id!=3", {mid}).value_or(9);
  };
  auto has_extra = [&](Context& on) {
    return on.sql.count("SELECT COUNT(*) FROM transports WHERE addr=?", {extra.address}).value_or(9);
  };
  EXPECT_TRUE(eventually([&] {
    return get_saved_msg_id(a2, msg(a2, keep.rfc724_mid)).value_or(std::nullopt) &&
           live(a2, gone.rfc724_mid) == 0 && live(a2, note_mid) == 0 && avatar(a2) &&
           has_extra(a2) == 1;
  }, kWait));
  // The same image, and the copy under the first device's Message-ID of it.
  EXPECT_EQ(file_bytes(avatar(a2)), file_bytes(avatar(a)));
  // The wait above has already seen a copy on the second device, so the comparison below can't
  // succeed by finding "none" on both sides.
  auto copy_mid = [&](Context& on) {
    auto copy = get_saved_msg_id(on, msg(on, keep.rfc724_mid)).value_or(std::nullopt);
    return copy ? Message::load_from_db(on, *copy)->rfc724_mid : std::string("none");
  };
  EXPECT_EQ(copy_mid(a2), copy_mid(a));

  request(api, "delete_transport", "[" + acc + ", " + boost::json::serialize(boost::json::value(extra.address)) + "]");
  request(api, "set_config", "[" + acc + R"(, "selfavatar", null])");
  // Both the transport and the avatar were seen on the second device before, so their absence now
  // comes from the removals.
  EXPECT_TRUE(eventually([&] { return has_extra(a2) == 0 && !avatar(a2); }, kWait));
  // Repeating the first device's changes must leave no sync items of its own on the second, or
  // they would go back to where they came from.
  EXPECT_EQ(a2.sql.count("SELECT COUNT(*) FROM multi_device_sync", {}).value_or(9), 0u);
  for (auto& d : dev) (void)async::block_on(test_runtime(), d->stop_io());
}

// GnuPG and OpenPGP.js write sync messages in the user's name, encrypted to the user's key,
// signed by another key with the user's address or not signed at all: no item has any
// effect.
TEST_F(SyncLoopback, ForgedSyncMessagesChangeNothing) {
  auto u = fresh_user("syncf");
  auto stranger_user = fresh_user("syncfpeer");
  NetAccount a2(u.address);
  loopback::Sender stranger(stranger_user.address, u.address);
  // BccSelf starts off on purpose. In the first test a genuine sync message turned it on at the
  // receiver, so the last check in the loop below can tell from it whether a forged one was
  // accepted.
  start(a2, u, false);
  // The group gets a fixed grpid and the tokens get fixed values because the forged items below
  // name them literally. Changing one here means changing it there too, or the items would miss
  // their targets.
  ChatId group = create_group_ex(a2.ctx(), "forgedgroupid00000000000", "Kept", false).value();
  ASSERT_TRUE(insert_token(a2.ctx(), TokenNamespace::InviteNumber, std::nullopt, "realinv", 5));
  ASSERT_TRUE(insert_token(a2.ctx(), TokenNamespace::Auth, std::nullopt, "realauth", 5));
  auto kept = stranger.write("still here");
  ASSERT_TRUE(loopback::inject(server(), stranger_user.address, u.address, {kept.mail}));
  ASSERT_TRUE(eventually([&] { return msg(a2, kept.rfc724_mid) != MsgId{}; }, kWait));

  testing::TempDir dir;
  testing::GpgHome gpg(dir.path() / "gnupg");
  // GnuPG gets just the user's public key: enough to encrypt to the user, not enough to sign as
  // the user.
  testing::write_file_text(dir.path() / "own.asc", testing::armored(a2.key.public_key));
  ASSERT_EQ(gpg("--import " + testing::shell_quoted(dir.path() / "own.asc")).rc, 0);
  // A second key with the same address but another fingerprint. A signature by it is valid in
  // itself and matches the user by address alone.
  ASSERT_EQ(gpg("--quick-generate-key '<" + u.address + ">' ed25519 sign never").rc, 0);
  // The recipient is named by fingerprint, because two keys in this keyring now carry the address.
  const std::string own = key_fingerprint(a2.key.public_key).hex();
  std::string forger;
  auto list = gpg("--with-colons --list-secret-keys");
  // Takes the first fingerprint record and stops, as p is set to npos after one round. The keyring
  // has one secret key, the forger's, since the import above was a public key. On a line
  // "fpr::AB:" the search for ':' starts before the closing colon, leaving "AB:", and pop_back
  // makes it "AB".
  for (size_t p = list.out.find("\nfpr:"); p != std::string::npos; p = std::string::npos) {
    auto line = list.out.substr(p + 1, list.out.find('\n', p + 1) - p - 1);
    forger = line.substr(line.rfind(':', line.size() - 2) + 1);
    forger.pop_back();
  }
  ASSERT_FALSE(forger.empty()) << list.out;
  testing::OpenPgpJsPeer js(AVELIN_PGP_INTEROP_DIR);
  ASSERT_TRUE(js.installed()) << "OpenPGP.js missing: run npm ci in libs/pgp/tests/interop";
  js.genkey(u.address, dir.path() / "js.priv", dir.path() / "js.pub");

  // Each item aims at something that exists or can be looked up, so that it would leave a trace if
  // it ran: planted codes, lost real codes, a saved copy, a deleted mail, a new name, a deleted
  // group. The checks in the loop look for these one by one.
  const std::string items =
      R"({"items":[)"
      R"({"timestamp":1,"data":{"AddQrToken":{"invitenumber":"evilinvite00000","auth":"evilauthcode000","grpid":null}}},)"
      R"({"timestamp":1,"data":{"AddQrToken":{"invitenumber":"evilgroupinvite","auth":"evilgroupauth00","grpid":"forgedgroupid00000000000"}}},)"
      R"({"timestamp":1,"data":{"DeleteQrToken":{"invitenumber":"realinv","auth":"realauth","grpid":null}}},)"
      R"({"timestamp":1,"data":{"SaveMessage":{"src":")" + kept.rfc724_mid + R"(","dest":"evilcopy@example.test"}}},)"
      R"({"timestamp":1,"data":{"DeleteMessages":{"msgs":[")" + kept.rfc724_mid + R"("]}}},)"
      R"({"timestamp":1,"data":{"Config":{"key":"Displayname","val":"Mallory"}}},)"
      R"({"timestamp":1,"data":{"AlterChat":{"id":{"Grpid":"forgedgroupid00000000000"},"action":"Delete"}}}]})";
  // The items sit in a properly formed sync report. If the form were wrong, they could be ignored
  // for that reason, and the test would say nothing about the signature.
  const std::string inner = testing::crlf(
      "Content-Type: multipart/report; report-type=multi-device-sync; boundary=\"r\"\n\n"
      "--r\nContent-Type: text/plain; charset=utf-8\n\nsync\n"
      "--r\nContent-Type: application/json; name=\"multi-device-sync.json\"\n"
      "Content-Disposition: attachment; filename=\"multi-device-sync.json\"\n\n" +
      items + "\n--r--\n");
  const auto in = dir.path() / "inner.eml", out = dir.path() / "forged.asc";
  testing::write_file_text(in, inner);
  auto by_gpg = [&](const std::string& how) {
    // how is captured by value because the argument is a temporary that is gone when the forger is
    // finally called. The rest is captured by reference and lives as long as the test.
    return [&, how] {
      // The imported key isn't certified in this keyring, and GnuPG would not encrypt to it
      // unasked, hence the trust model. An empty how leaves out signing, and a non-empty one must
      // end with a space.
      auto enc = gpg("--armor --trust-model always " + how + "--encrypt --recipient " + own +
                     " --output - " + testing::shell_quoted(in));
      EXPECT_NE(enc.out.find("BEGIN PGP MESSAGE"), std::string::npos) << enc.out;
      // Drops whatever is printed before the armor. If there is no armor, find gives npos, and min
      // turns that into the length, so substr returns an empty string instead of throwing.
      return enc.out.substr(std::min(enc.out.find("-----BEGIN PGP MESSAGE"), enc.out.size()));
    };
  };
  const std::vector<std::pair<std::string, std::function<std::string()>>> forgers{
      {"GnuPG, signed by another key", by_gpg("--sign --local-user " + forger + " ")},
      {"GnuPG, not signed", by_gpg("")},
      {"OpenPGP.js, signed by another key", [&] {
         js.sign_encrypt(in, out, dir.path() / "own.asc", dir.path() / "js.priv");
         return testing::read_file_text(out);
       }}};
  int n = 0;
  for (const auto& [who, forge] : forgers) {
    SCOPED_TRACE(who);
    const std::string armor = forge();
    const std::string mid = "forged" + std::to_string(++n) + "." + std::to_string(::getpid()) + "@example.test";
    std::string mail = testing::crlf(
        "From: <" + u.address + ">\nTo: <" + u.address + ">\nSubject: Multi Device Synchronization\n"
        "Chat-Version: 1.0\nMessage-ID: <" + mid + ">\nDate: Thu, 17 Dec 2026 10:00:00 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\n\n"
        "--enc\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
        "--enc\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\n\n" +
        armor + "\n--enc--\n");
    // The envelope sender is the user's address as well, matching the From header.
    ASSERT_TRUE(loopback::inject(server(), u.address, u.address, {mail}));
    ASSERT_TRUE(eventually([&] { return msg(a2, mid) != MsgId{}; }, kWait)) << "not fetched";
    // A mail is stored before its sync items would run; a later mail, fetched after the
    // forged one was handled in full, makes the checks below see the end state.
    auto later = stranger.write("after forged " + std::to_string(n));
    ASSERT_TRUE(loopback::inject(server(), stranger_user.address, u.address, {later.mail}));
    ASSERT_TRUE(eventually([&] { return msg(a2, later.rfc724_mid) != MsgId{}; }, kWait));
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM tokens WHERE token LIKE 'evil%'"), 0u);
    // The two are realinv and realauth, which the DeleteQrToken item names.
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM tokens WHERE token LIKE 'real%'"), 2u);
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM msgs WHERE rfc724_mid='evilcopy@example.test'"), 0u);
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM msgs WHERE rfc724_mid=? AND chat_id!=3", {kept.rfc724_mid}), 1u);
    EXPECT_NE(a2.ctx().get_config(Config::Displayname).value_or(std::nullopt), "Mallory");
    EXPECT_EQ(by_grpid(a2, "forgedgroupid00000000000"), group);
    // An unreadable setting counts as true here, so an error fails the check.
    EXPECT_EQ(a2.ctx().get_config_bool(Config::BccSelf).value_or(true), false);
  }

  // The forger then joins with the codes it tried to plant, as a contact and into the group.
  // Knowing the user's key, the joiner sends the request with the code at once, encrypted
  // and signed: the step that, with a planted code, would verify it and add it.
  auto joiner_user = fresh_user("syncfjoin");
  NetAccount joiner(joiner_user.address);
  // The key is stored before joining because this is what lets the joiner skip the first exchange
  // and send its code straight away.
  joiner.store_peer_key(a2.key.public_key);
  start(joiner, joiner_user, false);
  std::string at = u.address;
  // The address becomes a parameter value in the link, so its '@' is percent-encoded: me@host
  // turns into me%40host.
  at.replace(at.find('@'), 1, "%40");
  const std::string invite = std::string(INVITE_BASE_URL) + "#" + own;
  const std::string joiner_fpr = key_fingerprint(joiner.key.public_key).hex();
  // Each link uses one pair of codes from the AddQrToken items, the first for a contact and the
  // second for the group. The step beside it is the message the joiner is expected to send, and it
  // selects the warning to look for below.
  const std::pair<std::string, std::string> joins[] = {
      {invite + "&i=evilinvite00000&s=evilauthcode000&a=" + at + "&n=Me", "vc-request-with-auth"},
      {invite + "&x=forgedgroupid00000000000&i=evilgroupinvite&s=evilgroupauth00&a=" + at + "&g=Kept",
       "vg-request-with-auth"}};
  for (const auto& [link, step] : joins) {
    SCOPED_TRACE(link);
    (void)run(join_securejoin(joiner.ctx(), link));
    // The newest hidden row is the request just written by the join. Its Message-ID is used to
    // recognize it among the raw mails on the server.
    auto request = joiner.ctx().sql.query_value<std::string>(
        "SELECT rfc724_mid FROM msgs WHERE hidden=1 ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(request && *request) << "no request sent";
    // Once the request is in the mailbox, a mail injected after it is fetched after it.
    ASSERT_TRUE(eventually([&] {
      for (const auto& m : server().messages(u))
        if (m.find("<" + **request + ">") != std::string::npos) return true;
      return false;
    }, kWait)) << "the request did not arrive";
    auto later = stranger.write("after the join");
    ASSERT_TRUE(loopback::inject(server(), stranger_user.address, u.address, {later.mail}));
    ASSERT_TRUE(eventually([&] { return msg(a2, later.rfc724_mid) != MsgId{}; }, kWait));
    // The request reached the inviter's check of the code, which refused it.
    bool refused = false;
    // Empties the event queue, which may still hold warnings from before this join. They can't be
    // mistaken for the refusal wanted here, because the text includes the step and the two links
    // have different ones.
    while (auto e = a2.t.emitter->try_recv())
      if (auto* w = std::get_if<event::Warning>(&e->typ))
        refused |= w->msg.find("Ignoring " + step + " message because of invalid auth code.") != std::string::npos;
    EXPECT_TRUE(refused);
    // The refusal must also leave no effect: the joiner's key has no verifier, and the query below
    // finds its address in no membership row of the group.
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM contacts WHERE fingerprint=? AND verifier!=0", {joiner_fpr}), 0u);
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM chats_contacts cc JOIN contacts c ON c.id=cc.contact_id "
                        "WHERE cc.chat_id=? AND c.addr=?", {group, joiner_user.address}), 0u);
  }
  stop({&a2, &joiner});
}

}  // namespace
}  // namespace avelin
