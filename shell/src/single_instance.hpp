// One running instance per user: the first start takes a lock in $XDG_RUNTIME_DIR/<id>/ and
// listens on a Unix socket there; a later start hands its arguments and working folder to
// it and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace avelin::shell {

struct SecondLaunch {
  std::vector<std::string> args;  // the first is the program path
  std::string cwd;
};

// The hand-over as sent on the socket, one JSON line; decoding refuses anything else.
std::string encode_second_launch(const SecondLaunch& launch);
Result<SecondLaunch> decode_second_launch(std::string_view line);

class SingleInstance {
 public:
  enum class Outcome { First, Forwarded };
  // The folder is made 0700 (an existing one must be ours, not a link, and not open to
  // others). First: the lock is held and the socket listens (a stale one is replaced).
  // Forwarded: the running instance took `launch`.
  static Result<Outcome> acquire(const std::filesystem::path& folder, const SecondLaunch& launch,
                                 std::unique_ptr<SingleInstance>& out);
  ~SingleInstance();
  // Calls `on_launch` (on a thread of its own) for every later launch.
  void serve(std::function<void(SecondLaunch)> on_launch);

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket);
  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_;
  std::thread thread_;
};

// Checks (or makes) a private folder: 0700, owned by us, not a symbolic link.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace avelin::shell
