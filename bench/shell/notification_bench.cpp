// show_notification's road through the libnotify manager (texts made safe, the picture
// decoded, the map of shown notifications, the hop to GLib's main context) against a bare
// notify_notification_show of the same content, to python-dbusmock's notification server on
// the private bus of tests/desktop-env.sh; batches of 50 alternate in one run.
#include <benchmark/benchmark.h>
#include <libnotify/notify.h>

#include <boost/asio/awaitable.hpp>
#include <thread>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "bench_support.hpp"
#include "support/desktop_peers.hpp"
#include "user-notify/platform_impl/libnotify.hpp"

namespace un = avelin::user_notify;
namespace peers = avelin::shell::testing;

namespace {

constexpr int kBatch = 50;
constexpr const char* kAppId = "org.avelin.KorvelDesktop";
constexpr const char* kTitle = "Ann Example";
constexpr const char* kBody = "See you at <b>noon</b> & bring the slides";

struct Setup {
  std::unique_ptr<peers::Child> daemon;
  std::optional<peers::MainLoopThread> loop;
  avelin::async::Runtime runtime{{.worker_threads = 2}};
  std::shared_ptr<un::NotificationManagerLibnotify> manager;
  std::vector<uint8_t> png;

  Setup() {
    if (!peers::have_session_bus()) return;
    auto log = std::filesystem::temp_directory_path() / "avelin-notification-bench.log";
    daemon = peers::start_notification_daemon(log, "body body-markup actions");
    if (!daemon) return;
    loop.emplace();
    runtime.start();
    auto m = un::NotificationManagerLibnotify::create(kAppId, std::string("avnotification"));
    if (m) manager = *m;
    auto bytes = avelin::base64::decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
    png.assign(bytes->begin(), bytes->end());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void ours(Setup& s) {
  for (int i = 0; i < kBatch; ++i) {
    un::NotificationBuilder b;
    b.title = kTitle;
    b.body = kBody;
    b.image_data = s.png;
    b.user_info = un::UserInfo{{"NotificationPayload", R"({"OpenChat":{"account_id":1,"chat_id":2}})"}};
    auto r = avelin::async::block_on(s.runtime, s.manager->send_notification(std::move(b)));
    if (!r || !*r) std::abort();
  }
}

// The same content, escaped and decoded the same way, shown directly.
void bare(Setup& s, std::vector<NotifyNotification*>& shown) {
  for (int i = 0; i < kBatch; ++i) {
    gchar* body = g_markup_escape_text(kBody, -1);
    NotifyNotification* n = notify_notification_new(kTitle, body, nullptr);
    g_free(body);
    notify_notification_set_category(n, "im.received");
    notify_notification_set_hint_string(n, "desktop-entry", kAppId);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, s.png.data(), s.png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    notify_notification_set_image_from_pixbuf(n, gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    if (!notify_notification_show(n, nullptr)) std::abort();
    shown.push_back(n);
  }
}

void BM_ShowNotificationVsBareShow(benchmark::State& state) {
  auto& s = setup();
  if (!s.manager) {
    state.SkipWithError("no notification server (run under tests/desktop-env.sh with python3-dbusmock)");
    return;
  }
  std::vector<double> ratios;
  for (auto _ : state) {
    double a = avelin::bench::seconds_of([&] { ours(s); });
    std::vector<NotifyNotification*> shown;
    double b = avelin::bench::seconds_of([&] { bare(s, shown); });
    ratios.push_back(a / b);
    // Closing is not what is measured.
    state.PauseTiming();
    (void)s.manager->remove_all_delivered_notifications();
    for (auto* n : shown) {
      notify_notification_close(n, nullptr);
      g_object_unref(n);
    }
    state.ResumeTiming();
  }
  avelin::bench::ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_ShowNotificationVsBareShow)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
