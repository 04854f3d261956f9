// The native side's translation table: one LocaleData behind an async read/write lock.
// `translate` never waits (a busy table answers "B " + key), `translate_async` queues behind
// a reload; a missing key or message shows the key itself.
#pragma once

#include <functional>
#include <string>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "i18n/locale_data.hpp"

namespace avelin::shell {

class TranslationState {
 public:
  explicit TranslationState(LocaleData data) : data_(std::move(data)) {}

  std::string translate(std::string_view key);
  async::Awaitable<std::string> translate_async(std::string key);
  // Runs `load` on the blocking pool while holding the write lock, and takes its result on
  // success; on failure the old messages stay and the error is answered.
  async::Awaitable<Result<void>> reload(std::function<Result<LocaleData>()> load);
  // The effective locale now (waits for the lock).
  async::Awaitable<std::string> locale();

 private:
  std::string lookup(const std::string& key) const;
  async::RwLock lock_;
  LocaleData data_;
};

}  // namespace avelin::shell
