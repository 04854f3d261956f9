// The libnotify manager against python-dbusmock's notification daemon on the test's private
// session bus: what the server receives (summary without control characters, the body
// escaped for a markup server, the picture as pixels, actions only where the server offers
// them), the responses that come back for a click and a dismissal, and the map of shown
// notifications emptied by closes and removals. In the real program: a click shows the
// window and tells the page, clearing a chat closes only its own. A smoke run against dunst.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "state/notification.hpp"
#include "support/desktop_peers.hpp"
#include "support/program.hpp"
#include "user-notify/activation_url.hpp"
#include "user-notify/platform_impl/libnotify.hpp"
#include "webview/testing.hpp"

using namespace avelin;
using namespace avelin::user_notify;
namespace fs = std::filesystem;
using avelin::shell::testing::have_session_bus;
using avelin::shell::testing::start_notification_daemon;

namespace {

// The test's thread stands for the program's GTK thread: it alone runs GLib's default main
// context, where the manager makes its libnotify calls and takes in the server's signals,
// and it runs it while it waits. Earlier tests of this process leave windows and their
// engine with work on that context, which must never run on another thread. The test owns
// the context from start to end, as the GTK thread does while the program runs, so that a
// worker handing work over queues it instead of running it in place.
struct LoopOwner {
  bool owned = g_main_context_acquire(nullptr);
  LoopOwner() = default;
  LoopOwner(const LoopOwner&) = delete;
  LoopOwner& operator=(const LoopOwner&) = delete;
  ~LoopOwner() {
    if (owned) g_main_context_release(nullptr);
  }
};

bool loop_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return avelin::webview::testing::pump_within(cond, limit);
}

async::Runtime& rt() {
  static async::Runtime r({.worker_threads = 2});
  static bool started = (r.start(), true);
  (void)started;
  return r;
}

template <class X>
struct Outcome {
  std::optional<X> value;
  std::atomic<bool> done{false};
};

template <class X>
async::Awaitable<void> deliver(async::Awaitable<X> a, std::shared_ptr<Outcome<X>> out) {
  out->value = co_await std::move(a);
  out->done = true;
  g_main_context_wakeup(nullptr);
}

// The manager's call run on the runtime while the loop goes; nothing when it did not end.
template <class X>
std::optional<X> with_loop(async::Awaitable<X> a) {
  auto out = std::make_shared<Outcome<X>>();
  async::spawn(rt(), deliver(std::move(a), out));
  if (!loop_until([&] { return out->done.load(); })) return std::nullopt;
  return std::move(out->value);
}

// libnotify's proxy learns of a new server through the bus's signal, which the loop takes
// in: until then a restarted server looks absent.
Expected<std::shared_ptr<NotificationManagerLibnotify>> manager_once_seen(std::optional<std::string> protocol) {
  Expected<std::shared_ptr<NotificationManagerLibnotify>> made = std::unexpected(user_notify::Error{ErrorKind::Platform, "none"});
  loop_until(
      [&] { return (made = NotificationManagerLibnotify::create("org.avelin.KorvelDesktop", protocol)).has_value(); },
      std::chrono::seconds(30));
  return made;
}

struct Responses {
  std::mutex mu;
  std::vector<NotificationResponse> got;
  ResponseHandler handler() {
    return [this](NotificationResponse r) {
      std::lock_guard lk(mu);
      got.push_back(std::move(r));
    };
  }
  bool wait_for(size_t n) {
    return loop_until([&] {
      std::lock_guard lk(mu);
      return got.size() >= n;
    });
  }
};

std::string png_bytes() {
  // A 1×1 red pixel.
  return *base64::decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
}

TEST(ShellNotifyDaemon, TextsPicturesActionsAndResponses) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  LoopOwner loop;
  ASSERT_TRUE(loop.owned);
  avelin::shell::testing::Folders f = avelin::shell::testing::Folders::make("notify-daemon");
  auto log = f.root / "daemon.log";
  auto daemon = start_notification_daemon(log, "body body-markup actions");
  ASSERT_TRUE(daemon) << "dbusmock's notification daemon did not start";
  auto made = manager_once_seen(std::string("avnotification"));
  ASSERT_TRUE(made) << made.error().debug();
  auto m = *made;
  EXPECT_TRUE(m->server_caps().contains("actions"));
  Responses responses;
  ASSERT_TRUE(m->register_handler(responses.handler(), avelin::shell::notification_categories()));
  EXPECT_EQ(m->register_handler(responses.handler(), {}).error().kind, ErrorKind::SettingHandler);

  NotificationBuilder b;
  b.title = "Ann\x07\x1b[31m\n";
  b.body = "<b>&<img src=http://canary>";
  auto png = png_bytes();
  b.image_data = std::vector<uint8_t>(png.begin(), png.end());
  b.user_info = UserInfo{{"NotificationPayload", R"({"OpenChatMessage":{"account_id":1,"chat_id":2,"message_id":3})"}};
  auto shown = with_loop(m->send_notification(std::move(b)));
  ASSERT_TRUE(shown && *shown) << (shown && !*shown ? shown->error().debug() : "");
  std::string id = (**shown)->get_id();
  ASSERT_TRUE(loop_until([&] { return avelin::shell::testing::read_file(log).find("Notify") != std::string::npos; }));
  std::string sent = avelin::shell::testing::read_file(log);
  EXPECT_NE(sent.find("\"Ann[31m\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("&lt;b&gt;&amp;&lt;img src=http://canary&gt;"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<img"), std::string::npos) << sent;
  // Pixels, under the hint name of the server's protocol version (dbusmock says 1.1).
  EXPECT_TRUE(sent.find("\"image_data\": dbus.Struct") != std::string::npos ||
              sent.find("\"image-data\": dbus.Struct") != std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("image-path"), std::string::npos) << sent;
  EXPECT_NE(sent.find("default"), std::string::npos) << sent;
  EXPECT_NE(sent.find("im.received"), std::string::npos) << sent;
  EXPECT_NE(sent.find("org.avelin.KorvelDesktop"), std::string::npos) << sent;
  EXPECT_EQ(m->shown_count(), 1u);

  // A click on the notification: the activation URL's road, with the user info it was shown with.
  avelin::shell::testing::emit_notification_signal("ActionInvoked", 1, "default");
  ASSERT_TRUE(responses.wait_for(1));
  EXPECT_EQ(responses.got[0].notification_id, id);
  EXPECT_EQ(responses.got[0].action.kind, NotificationResponseAction::Default);
  EXPECT_EQ(responses.got[0].user_info.at("NotificationPayload").substr(0, 19), "{\"OpenChatMessage\":");
  // The user closed it: a dismissal, and the entry goes.
  avelin::shell::testing::emit_notification_signal("NotificationClosed", 1, "", 2);
  ASSERT_TRUE(responses.wait_for(2));
  EXPECT_EQ(responses.got[1].action.kind, NotificationResponseAction::Dismiss);
  EXPECT_TRUE(loop_until([&] { return m->shown_count() == 0; }));
}

TEST(ShellNotifyDaemon, ManyShownAndRemovedLeaveNothing) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  LoopOwner loop;
  ASSERT_TRUE(loop.owned);
  auto f = avelin::shell::testing::Folders::make("notify-many");
  auto log = f.root / "daemon.log";
  // A server without markup or actions gets the body as it is and no action.
  auto daemon = start_notification_daemon(log, "body");
  ASSERT_TRUE(daemon);
  auto made = manager_once_seen(std::nullopt);
  ASSERT_TRUE(made) << made.error().debug();
  auto m = *made;
  EXPECT_EQ(m->server_body("<b>&"), "<b>&");
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    NotificationBuilder b;
    b.title = "n" + std::to_string(i);
    b.user_info = UserInfo{{"k", std::to_string(i)}};
    auto h = with_loop(m->send_notification(std::move(b)));
    ASSERT_TRUE(h && *h);
    ids.push_back((**h)->get_id());
  }
  auto active = with_loop(m->get_active_notifications());
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->size(), 1000u);
  // Half removed by id (never refused, whatever runs beside), the rest all at once.
  std::vector<std::string> half(ids.begin(), ids.begin() + 500);
  EXPECT_TRUE(m->remove_delivered_notifications(half));
  EXPECT_EQ(m->shown_count(), 500u);
  EXPECT_TRUE(m->remove_all_delivered_notifications());
  EXPECT_EQ(m->shown_count(), 0u);
  std::string sent = avelin::shell::testing::read_file(log);
  EXPECT_EQ(sent.find("\"default\""), std::string::npos);
  // The server is told to close each one.
  EXPECT_TRUE(loop_until([&] { return avelin::shell::testing::count_in_file(log, "CloseNotification") == 1000; }));
}

TEST(ShellNotifyDaemon, WithoutAServerTheMockTakesOver) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  LoopOwner loop;
  ASSERT_TRUE(loop.owned);
  // The daemons above are gone, and the bus starts no server by itself.
  ASSERT_TRUE(
      loop_until([] { return !avelin::shell::testing::bus_name_owned("org.freedesktop.Notifications"); }));
  auto m = get_notification_manager("org.avelin.KorvelDesktop", std::string("avnotification"));
  EXPECT_NE(m->debug().find("NotificationManagerMock"), std::string::npos);
}

namespace program {
using namespace avelin::shell::testing;
namespace json = boost::json;

// Folders for a run of the program, and the mock server with these capabilities.
struct WithDaemon {
  Folders f;
  fs::path log = f.root / "daemon.log";
  std::unique_ptr<Child> daemon;
  WithDaemon(const std::string& name, const std::string& caps)
      : f(Folders::make(name)), daemon(start_notification_daemon(log, caps)) {}
};

json::value show(const Folders& f, uint32_t account, uint32_t chat, uint32_t msg, const std::string& body = "b") {
  return page_eval(f, "return await window.__avelin.invoke('show_notification', { title: 'Ann', body: " +
                          json::serialize(json::string(body)) + ", icon: null, iconIsAvatar: false, accountId: " +
                          std::to_string(account) + ", chatId: " + std::to_string(chat) +
                          ", messageId: " + std::to_string(msg) + " });");
}

TEST(ShellNotifyProgram, ClickShowsTheWindowAndTellsThePage) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  WithDaemon d("notify-click", "body body-markup actions");
  ASSERT_TRUE(d.daemon);
  const auto& f = d.f;
  const auto& log = d.log;
  // A host for the tray, so that a minimized start keeps the window hidden.
  auto watcher = start_tray_watcher(f.root / "items.txt");
  ASSERT_TRUE(watcher);
  Program p(f, {"--minimized"});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  EXPECT_NE(x_map_state("Avelin Korvel"), "IsViewable");
  // The page's events come to a channel of the test's from here on.
  page_eval(f, R"js(
    window.__events = [];
    const events = new window.__avelin.Channel(m => window.__events.push(m));
    const jsonrpc = new window.__avelin.Channel(() => {});
    await window.__avelin.invoke('set_main_window_channels', { events, jsonrpc });
    return null;)js");
  EXPECT_TRUE(show(f, 1, 2, 3, "<b>&<img src=http://canary>").is_null());
  ASSERT_TRUE(eventually([&] { return count_in_file(log, "Notify ") == 1; })) << read_file(log);
  EXPECT_NE(read_file(log).find("&lt;b&gt;&amp;&lt;img src=http://canary&gt;"), std::string::npos) << read_file(log);
  emit_notification_signal("ActionInvoked", 1, "default");
  const json::value click = json::parse(R"({"event":"notificationClick","data":{"accountId":1,"chatId":2,"msgId":3}})");
  EXPECT_TRUE(eventually([&] {
    auto got = page_eval(f, "return window.__events;");
    for (const auto& e : got.as_array())
      if (e == click) return true;
    return false;
  }));
  EXPECT_TRUE(eventually([] { return x_map_state("Avelin Korvel") == "IsViewable"; }));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(ShellNotifyProgram, ClearingAChatClosesOnlyItsOwn) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  WithDaemon d("notify-clear", "body actions");
  ASSERT_TRUE(d.daemon);
  const auto& f = d.f;
  const auto& log = d.log;
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  // Server ids 1 to 6, in this order.
  const uint32_t shown[][3] = {{1, 2, 0}, {1, 2, 7}, {1, 3, 0}, {1, 0, 0}, {2, 2, 0}, {2, 0, 0}};
  for (const auto& n : shown) {
    ASSERT_TRUE(show(f, n[0], n[1], n[2]).is_null());
  }
  ASSERT_TRUE(eventually([&] { return count_in_file(log, "Notify ") == 6; })) << read_file(log);
  auto clear = [&](uint32_t account, uint32_t chat) {
    return page_eval(f, "return await window.__avelin.invoke('clear_notifications', { accountId: " +
                            std::to_string(account) + ", chatId: " + std::to_string(chat) + " });");
  };
  // The chat's own and its account's; never another chat's or another account's.
  EXPECT_TRUE(clear(1, 2).is_null());
  ASSERT_TRUE(eventually([&] { return count_in_file(log, "CloseNotification ") == 3; })) << read_file(log);
  for (int id : {1, 2, 4}) EXPECT_EQ(count_in_file(log, "CloseNotification " + std::to_string(id) + "\n"), 1u) << id;
  // The account-level form: only that account's own.
  EXPECT_TRUE(clear(2, 0).is_null());
  ASSERT_TRUE(eventually([&] { return count_in_file(log, "CloseNotification ") == 4; })) << read_file(log);
  EXPECT_EQ(count_in_file(log, "CloseNotification 6\n"), 1u);
  for (int id : {3, 5}) EXPECT_EQ(count_in_file(log, "CloseNotification " + std::to_string(id) + "\n"), 0u) << id;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

// Debian's own notification server takes what the manager sends.
TEST(ShellNotifyDunst, Smoke) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  if (!fs::exists("/usr/bin/dunst")) GTEST_SKIP() << "dunst is missing (scripts/bootstrap installs it)";
  LoopOwner loop;
  ASSERT_TRUE(loop.owned);
  ASSERT_TRUE(eventually([] { return !bus_name_owned("org.freedesktop.Notifications"); }, std::chrono::seconds(30)));
  auto f = Folders::make("notify-dunst");
  Child dunst({"/usr/bin/dunst"});
  ASSERT_TRUE(dunst.started());
  ASSERT_TRUE(wait_for_bus_name("org.freedesktop.Notifications"));
  auto m = manager_once_seen(std::string("avnotification"));
  ASSERT_TRUE(m) << m.error().debug();
  EXPECT_TRUE((*m)->server_caps().contains("body-markup"));
  NotificationBuilder b;
  b.title = "Ann";
  b.body = "<b>&<img src=http://canary>";
  auto png = png_bytes();
  b.image_data = std::vector<uint8_t>(png.begin(), png.end());
  b.user_info = UserInfo{{"NotificationPayload", R"({"OpenChat":{"account_id":1,"chat_id":2}})"}};
  auto shown = with_loop((*m)->send_notification(std::move(b)));
  ASSERT_TRUE(shown && *shown) << (shown && !*shown ? shown->error().debug() : "");
  EXPECT_EQ((*m)->shown_count(), 1u);
  EXPECT_TRUE((*m)->remove_all_delivered_notifications());
  EXPECT_EQ((*m)->shown_count(), 0u);
}

}  // namespace program
}  // namespace
