// show_notification's road through the libnotify manager (texts made safe, the picture
// decoded, the map of shown notifications, the hop to GLib's main context) against a bare
// notify_notification_show of the same content, to python-dbusmock's notification server on
// the private bus of tests/desktop-env.sh; batches of 50 alternate in one run.
#include <benchmark/benchmark.h>
#include <libnotify/notify.h>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <future>
#include <thread>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "bench_support.hpp"
#include "support/desktop_peers.hpp"
#include "user-notify/platform_impl/libnotify.hpp"

namespace un = avelin::user_notify;
namespace peers = avelin::shell::testing;

namespace shell_notification_bench {

constexpr int kBatch = 50;
constexpr const char* kAppId = "org.avelin.KorvelDesktop";
constexpr const char* kTitle = "Ann Example";
constexpr const char* kBody = "See you at <b>noon</b> & bring the slides";

// GLib's default main context, where libnotify takes in the server's signals, run on a
// thread of its own: this program has no GTK thread and no engine on that context.
class MainLoopThread {
 public:
  MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~MainLoopThread() {
    // Through the loop itself: a quit before the thread entered the loop would be lost.
    g_idle_add(+[](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

struct Setup {
  std::unique_ptr<peers::Child> daemon;
  std::optional<MainLoopThread> loop;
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

// Runs `f` on GLib's main context, where libnotify takes in the server's signals, after
// everything queued there before it, and returns once it ran.
void on_main_context(std::function<void()> f) {
  struct Job {
    std::function<void()> f;
    std::promise<void> done;
  } job{std::move(f), {}};
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->f();
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  job.done.get_future().wait();
}

// One batch as the shell sends them: awaited one after the other by a task of the runtime.
avelin::async::Awaitable<bool> ours_batch(Setup& s) {
  for (int i = 0; i < kBatch; ++i) {
    un::NotificationBuilder b;
    b.title = kTitle;
    b.body = kBody;
    b.image_data = s.png;
    b.user_info = un::UserInfo{{"NotificationPayload", R"({"OpenChat":{"account_id":1,"chat_id":2}})"}};
    auto r = co_await s.manager->send_notification(std::move(b));
    if (!r) co_return false;
  }
  co_return true;
}

void ours(Setup& s) {
  auto r = avelin::async::block_on(s.runtime, ours_batch(s));
  if (!r || !*r) std::abort();
}

void no_action(NotifyNotification*, char*, gpointer) {}

// The same content, escaped and decoded the same way, with the same action and hints (the
// server offers actions), shown directly.
void bare(Setup& s, std::vector<NotifyNotification*>& shown) {
  for (int i = 0; i < kBatch; ++i) {
    gchar* body = g_markup_escape_text(kBody, -1);
    NotifyNotification* n = notify_notification_new(kTitle, body, nullptr);
    g_free(body);
    notify_notification_set_app_name(n, "Avelin");
    notify_notification_set_category(n, "im.received");
    notify_notification_set_hint_string(n, "desktop-entry", kAppId);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, s.png.data(), s.png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    notify_notification_set_image_from_pixbuf(n, gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    notify_notification_add_action(n, "default", "Open", no_action, nullptr, nullptr);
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
    // Closing is not what is measured. The manager closes on GLib's main context, after
    // the call returned: those closes are waited for, or the next batch would queue behind them.
    state.PauseTiming();
    (void)s.manager->remove_all_delivered_notifications();
    // The bare ones go there too: a notification must not be freed while a signal for it
    // is being delivered.
    on_main_context([&] {
      for (auto* n : shown) {
        notify_notification_close(n, nullptr);
        g_object_unref(n);
      }
      // The server sent its NotificationClosed signals before it answers this, so they are
      // queued here by now: the next turn delivers them, and neither batch competes with that.
      char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol = nullptr;
      if (notify_get_server_info(&name, &vendor, &version, &protocol)) {
        g_free(name);
        g_free(vendor);
        g_free(version);
        g_free(protocol);
      }
    });
    on_main_context([] {});
    state.ResumeTiming();
  }
  avelin::bench::ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_ShowNotificationVsBareShow)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace shell_notification_bench
