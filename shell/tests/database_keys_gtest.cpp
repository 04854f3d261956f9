// The account databases' keys in the desktop's Secret Service, through the real program:
// with GNOME Keyring's daemon on the test's private bus (unlocked with a test password) a
// plain account is converted without loss and its key lives in the keyring, labelled with
// its address, and a key gone from there stops the start with a clear error; with no
// Secret Service the accounts stay plain and the program says so, until one comes: an account
// made after that has its key there.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>

#include "accounts/accounts.hpp"
#include "accounts/accounts_config.hpp"
#include "state/secret_keys.hpp"
#include "support/desktop_peers.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kWarning = "No Secret Service answers: the account databases stay unencrypted until one does.";
constexpr const char* kCame = "A Secret Service answers now: the account databases opened from now on are encrypted.";

// gnome-keyring-daemon with its secrets component, its login keyring made and unlocked with
// the password it reads from its standard input.
class Keyring {
 public:
  Keyring() {
    int in[2];
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
               "--components=secrets", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    const std::string password = "test password";
    (void)!::write(in[1], password.data(), password.size());
    ::close(in[1]);
  }
  ~Keyring() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    eventually([] { return !bus_name_owned(kSecrets); });
    // This process's own connection to the daemon that is gone.
    secret_service_disconnect();
  }
  bool up() const { return pid_ > 0 && wait_for_bus_name(kSecrets); }

 private:
  pid_t pid_ = -1;
};

// The labels of the Secret Service's items of an account, asked over D-Bus itself.
std::vector<std::string> item_labels(const std::string& account) {
  std::vector<std::string> labels;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return labels;
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attrs, "{ss}", "account", account.c_str());
  GVariant* found = g_dbus_connection_call_sync(
      bus, kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (found) {
    GVariantIter *unlocked = nullptr, *locked = nullptr;
    g_variant_get(found, "(aoao)", &unlocked, &locked);
    const gchar* path = nullptr;
    while (g_variant_iter_next(unlocked, "&o", &path)) {
      GVariant* label = g_dbus_connection_call_sync(
          bus, kSecrets, path, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (!label) continue;
      GVariant* v = nullptr;
      g_variant_get(label, "(v)", &v);
      labels.emplace_back(g_variant_get_string(v, nullptr));
      g_variant_unref(v);
      g_variant_unref(label);
    }
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    g_variant_unref(found);
  }
  g_object_unref(bus);
  return labels;
}

struct PlainAccount {
  fs::path db;
  std::string uuid;
};

// An account as a program without keys left it, in the program's accounts folder.
PlainAccount plain_account(const Folders& f) {
  auto acc = avelin::Accounts::create_or_open(f.app_data() / "accounts", true);
  EXPECT_TRUE(acc) << acc.error().to_string();
  auto id = acc->add_account();
  auto ctx = acc->get_account(*id);
  EXPECT_TRUE(ctx->set_config(avelin::Config::ConfiguredAddr, "alice@example.org"));
  EXPECT_TRUE(ctx->set_config(avelin::Config::Displayname, "Alice"));
  PlainAccount out{ctx->sql.dbfile(), avelin::uuid_text(acc->config().get_account(*id)->uuid)};
  ctx->sql.close();
  return out;
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

bool unencrypted_said(const Folders& f) {
  return page_eval(f, "return (await window.__avelin.invoke('get_runtime_info')).databasesUnencrypted")
      .as_bool();
}

void start_and_stop(const Folders& f, bool unencrypted) {
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  EXPECT_EQ(unencrypted_said(f), unencrypted);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(DatabaseKeysDesktop, WithTheSecretServiceAPlainAccountIsConvertedAndItsKeyLivesThere) {
  Keyring keyring;
  ASSERT_TRUE(keyring.up()) << "gnome-keyring-daemon did not come up";
  auto f = Folders::make("keys-keyring");
  const PlainAccount plain = plain_account(f);
  ASSERT_TRUE(avelin::database_file_is_plain(plain.db));

  start_and_stop(f, false);
  EXPECT_EQ(read_file(f.log_file()).find(kWarning), std::string::npos);
  EXPECT_FALSE(avelin::database_file_is_plain(plain.db));
  EXPECT_EQ(item_labels(plain.uuid), std::vector<std::string>{"alice@example.org"});
  {
    // Nothing lost, and no key anywhere but there.
    auto acc = avelin::Accounts::open(f.app_data() / "accounts", true, {},
                                      std::make_shared<avelin::shell::SecretServiceKeys>());
    ASSERT_TRUE(acc) << acc.error().to_string();
    auto ctx = acc->get_account(acc->get_all().at(0));
    EXPECT_EQ(*ctx->get_config(avelin::Config::Displayname), "Alice");
    EXPECT_FALSE(avelin::Accounts::open(f.app_data() / "accounts", true));
  }

  // The item gone, the program stops with the reason rather than show an empty account.
  ASSERT_TRUE(avelin::shell::SecretServiceKeys().remove(plain.uuid));
  Program again(f, {});
  EXPECT_EQ(again.wait(), 101);
  EXPECT_NE(again.err().find("is encrypted and cannot be opened: the Secret Service holds no key for it"),
            std::string::npos)
      << again.err();
  EXPECT_FALSE(avelin::database_file_is_plain(plain.db));
}

TEST(DatabaseKeysDesktop, WithoutOneAccountsStayPlainAndTheProgramSaysSoOnce) {
  ASSERT_FALSE(bus_name_owned(kSecrets));
  auto f = Folders::make("keys-none");
  const PlainAccount plain = plain_account(f);
  start_and_stop(f, true);
  const std::string log = read_file(f.log_file());
  EXPECT_EQ(occurrences(log, kWarning), 1u) << log;
  EXPECT_TRUE(avelin::database_file_is_plain(plain.db));
}

TEST(DatabaseKeysDesktop, AServiceThatComesLaterKeysTheNextNewAccount) {
  ASSERT_FALSE(bus_name_owned(kSecrets));
  auto f = Folders::make("keys-later");
  const PlainAccount plain = plain_account(f);
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  EXPECT_TRUE(unencrypted_said(f));

  Keyring keyring;
  ASSERT_TRUE(keyring.up()) << "gnome-keyring-daemon did not come up";
  // The program learns of the service from the bus a moment after it came.
  ASSERT_TRUE(eventually([&] { return read_file(f.log_file()).find(kCame) != std::string::npos; }))
      << read_file(f.log_file());
  const json::value made = page_eval(f, R"js(
    const inv = window.__avelin.invoke;
    const msgs = [];
    const ch = new window.__avelin.Channel(m => msgs.push(m));
    await inv('set_main_window_channels', { events: new window.__avelin.Channel(), jsonrpc: ch });
    await inv('avelin_jsonrpc_request', { message: { jsonrpc: '2.0', id: 910001, method: 'add_account', params: [] } });
    for (let i = 0; i < 3000 && !msgs.some(m => m.id === 910001); i++) await new Promise(r => setTimeout(r, 20));
    const reply = msgs.find(m => m.id === 910001);
    return reply ? reply.result : null;
  )js");
  ASSERT_TRUE(made.is_number()) << json::serialize(made);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();

  auto list = avelin::AccountsConfig::from_file(f.app_data() / "accounts" / "accounts.toml", false);
  ASSERT_TRUE(list) << list.error().to_string();
  auto entry = list->get_account(static_cast<uint32_t>(made.to_number<int64_t>()));
  ASSERT_TRUE(entry);
  const std::string uuid = avelin::uuid_text(entry->uuid);
  EXPECT_FALSE(avelin::database_file_is_plain(avelin::account_db_path(f.app_data() / "accounts", *entry)));
  EXPECT_EQ(item_labels(uuid), std::vector<std::string>{"Avelin account (not configured yet)"});
  // The account opened before the service came stays as it was until its next opening.
  EXPECT_TRUE(avelin::database_file_is_plain(plain.db));
}

}  // namespace
