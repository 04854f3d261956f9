// The desktop's peers for the shell tests, on the test's private session bus: the mock
// notification server (python-dbusmock's notification_daemon), Debian's dunst, and the fake
// StatusNotifierWatcher of tests/desktop; D-Bus calls on them and the X server's view of a
// window.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GVariant GVariant;

namespace avelin::shell::testing {

// One child process, ended (SIGTERM) and reaped when it goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

bool have_session_bus();
// Waits until the name has an owner on the session bus; false after a minute.
bool wait_for_bus_name(const std::string& name);
bool bus_name_owned(const std::string& name);

// The mock server with these capabilities (space-separated), logging every call to `log`;
// null when it did not come up. Both peers wait for their name to be free first.
std::unique_ptr<Child> start_notification_daemon(const std::filesystem::path& log, const std::string& caps);
// Makes the mock server emit one of its signals (ActionInvoked "us", NotificationClosed "uu").
void emit_notification_signal(const std::string& name, uint32_t id, const std::string& action_or_empty,
                              uint32_t reason = 0);
// How many times `needle` occurs in the file.
size_t count_in_file(const std::filesystem::path& file, const std::string& needle);

// The fake watcher; it appends "SERVICE PATH" of each registered item to `items`.
std::unique_ptr<Child> start_tray_watcher(const std::filesystem::path& items, bool host = true);

// A synchronous call on the session bus; the reply (owned by the caller) or null.
GVariant* bus_call(const std::string& dest, const std::string& path, const std::string& iface,
                   const std::string& method, GVariant* args);
// A property's value (owned by the caller) or null.
GVariant* bus_property(const std::string& dest, const std::string& path, const std::string& iface,
                       const std::string& prop);

// "IsViewable", "IsUnMapped", ... of the top-level window titled `title`; empty when none.
std::string x_map_state(const std::string& title);

}  // namespace avelin::shell::testing
