/*
 * Starts the helper processes that stand in for desktop services and talks to them over the
 * session bus. Each start function waits until the service's bus name is free, spawns the process
 * as a Child and returns it only once the name has an owner, so a non-null result is a peer that
 * can be called. Dropping that pointer ends the process. The D-Bus helpers share one connection,
 * opened on first use, and block until the reply, an error or a timeout.
 */
#include "support/desktop_peers.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/program.hpp"

extern char** environ;

namespace avelin::shell::testing {
namespace fs = std::filesystem;

Child::Child(std::vector<std::string> argv) {
  // The pointers lead into the strings of `argv`, which is held by value and outlives the spawn.
  // posix_spawn does not search PATH, so the first element has to be a path.
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  if (posix_spawn(&pid_, a[0], nullptr, nullptr, a.data(), environ) != 0) pid_ = -1;
}

Child::~Child() {
  // A failed spawn leaves -1, which kill() would take as every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

bool wait_for_bus_name(const std::string& name) {
  return std::system(("gdbus wait --session --timeout 60 " + name).c_str()) == 0;
}

namespace {
GDBusConnection* session() {
  // A failed connection is kept as well: the null stays for the rest of the test process.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

std::string python() {
  const char* p = std::getenv("AVELIN_PYTHON");
  return p && *p ? p : "/usr/bin/python3";
}

// The exit status is dropped and a failed start reads as empty output, so callers judge by the
// text alone.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}
}  // namespace

bool bus_name_owned(const std::string& name) {
  GVariant* r = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", name.c_str()));
  if (!r) return false;
  // The "b" format writes a gboolean, which is an int; a C++ bool would be too small for it.
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

GVariant* bus_call(const std::string& dest, const std::string& path, const std::string& iface,
                   const std::string& method, GVariant* args) {
  if (!session()) return nullptr;
  return g_dbus_connection_call_sync(session(), dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args,
                                     nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

GVariant* bus_property(const std::string& dest, const std::string& path, const std::string& iface,
                       const std::string& prop) {
  GVariant* r = bus_call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", iface.c_str(), prop.c_str()));
  if (!r) return nullptr;
  GVariant* inner = nullptr;
  // "(v)" unwraps the reply and takes a new reference, so the value outlives `r`.
  g_variant_get(r, "(v)", &inner);
  g_variant_unref(r);
  return inner;
}

namespace {
// A peer of an earlier test may still hold the name for a moment after its process ended:
// waiting for the name would then find that one.
bool name_released(const std::string& name) {
  return eventually([&] { return !bus_name_owned(name); }, std::chrono::seconds(30));
}
}  // namespace

std::unique_ptr<Child> start_notification_daemon(const fs::path& log, const std::string& caps) {
  if (!name_released("org.freedesktop.Notifications")) return nullptr;
  auto child = std::make_unique<Child>(std::vector<std::string>{
      python(), "-m", "dbusmock", "--template", "notification_daemon", "-l", log.string(), "-p",
      "{\"capabilities\": \"" + caps + "\"}"});
  // Returning null destroys `child`, which ends a process that started but never claimed the name.
  if (!child->started() || !wait_for_bus_name("org.freedesktop.Notifications")) return nullptr;
  return child;
}

void emit_notification_signal(const std::string& name, uint32_t id, const std::string& action, uint32_t reason) {
  GVariantBuilder vb;
  // EmitSignal takes the arguments as an array of variants plus a signature that must match them:
  // id 7 with action "default" goes out as [7, "default"] and "us".
  g_variant_builder_init(&vb, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&vb, "v", g_variant_new_uint32(id));
  const char* signature = "uu";
  if (name == "ActionInvoked") {
    g_variant_builder_add(&vb, "v", g_variant_new_string(action.c_str()));
    signature = "us";
  } else {
    g_variant_builder_add(&vb, "v", g_variant_new_uint32(reason));
  }
  GVariant* r = bus_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.DBus.Mock", "EmitSignal",
                         g_variant_new("(sss@av)", "org.freedesktop.Notifications", name.c_str(), signature,
                                       g_variant_builder_end(&vb)));
  if (r) g_variant_unref(r);
}

size_t count_in_file(const fs::path& file, const std::string& needle) {
  std::string s = read_file(file);
  size_t n = 0;
  // Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
  return n;
}

std::unique_ptr<Child> start_tray_watcher(const fs::path& items, bool host) {
  if (!name_released("org.kde.StatusNotifierWatcher")) return nullptr;
  const char* src = std::getenv("AVELIN_SOURCE_DIR");
  fs::path script = fs::path(src ? src : ".") / "tests/desktop/status_notifier_watcher.py";
  std::vector<std::string> argv{python(), script.string(), items.string()};
  if (!host) argv.push_back("--no-host");
  auto child = std::make_unique<Child>(std::move(argv));
  if (!child->started() || !wait_for_bus_name("org.kde.StatusNotifierWatcher")) return nullptr;
  return child;
}

std::string x_map_state(const std::string& title) {
  // xwininfo names the window by its title; its "Map State:" line tells whether it is shown.
  std::string out = run("xwininfo -name '" + title + "' 2>/dev/null");
  auto at = out.find("Map State: ");
  if (at == std::string::npos) return "";
  at += std::strlen("Map State: ");
  // "Map State: IsViewable" gives "IsViewable"; without a line end the rest of the output is
  // taken.
  return out.substr(at, out.find('\n', at) - at);
}

}  // namespace avelin::shell::testing
