// Temporary folders and accounts for the core's tests.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "context/context.hpp"

namespace avelin::testing {

// A private temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A context on "<tmp>/acc/av.db", opened with `passphrase` unless `open` is false.
struct TestContext {
  explicit TestContext(bool open = true, std::string passphrase = "");
  TempDir dir;
  std::shared_ptr<Context> ctx;  // shared, as the I/O loops hold the account
  // Reads every event of the context from its creation on.
  std::optional<EventEmitter> emitter;
  Context& operator*() { return *ctx; }
  Context* operator->() { return ctx.get(); }

  // Texts of the events emitted so far (and taken from the channel), with their kind:
  // "I: ", "W: ", "E: " or "D: " in front.
  std::vector<std::string> take_events();
  // The chat, message, contact and location change events taken so far, as "Kind(ids)" in
  // order ("m" for a message id); log and other events are dropped.
  std::vector<std::string> take_change_events();
};

// Trusts the PEM certificates of a CA file (the test mail servers') for TLS, once per file.
void trust_ca_file(const std::filesystem::path& pem_file);

// A runtime shared by the test binary, started on first use and kept to the end.
async::Runtime& test_runtime();
// Runs one of the core's coroutines to its end from the test's own thread.
template <class X>
auto run_task(async::Awaitable<X> task) {
  return async::block_on(test_runtime(), std::move(task));
}

// True when some text ends with `suffix`.
bool has_event_ending(const std::vector<std::string>& events, std::string_view suffix);

}  // namespace avelin::testing
