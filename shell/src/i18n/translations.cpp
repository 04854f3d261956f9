/*
 * Answers lookups from one in-memory message table and swaps that table when the language changes.
 * Readers hold the read lock while they search and copy the text out; a reload holds the write
 * lock from before the load until the new table is in place. A lookup therefore sees either the
 * old table or the new one, never a mix.
 */
#include "i18n/translations.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "base/log.hpp"

namespace avelin::shell {

namespace {
constexpr std::string_view kTranslationsTarget = "avelin_korvel_lib::state::translations";
}

// Takes no lock itself: the caller must hold a guard for the whole call. The text is returned as a
// copy, so it stays valid after the guard is gone and a reload replaces the table.
std::string TranslationState::lookup(const std::string& key) const {
  auto it = data_.messages.find(key);
  if (it == data_.messages.end()) {
    plog::write(plog::Level::Error, kTranslationsTarget, "Translation for key " + key + " missing");
    return key;
  }
  auto m = it->second.find("message");
  if (m == it->second.end()) {
    plog::write(plog::Level::Error, kTranslationsTarget, "Message not existing for " + key);
    return key;
  }
  return m->second;
}

std::string TranslationState::translate(std::string_view key) {
  std::string k(key);
  // Tries once and does not wait, so it can be called from code that cannot suspend. During a
  // reload the key "open" comes back as "B open".
  auto guard = lock_.try_read();
  if (!guard) {
    plog::write(plog::Level::Error, kTranslationsTarget, "Translations are blocked " + k);
    return "B " + k;
  }
  return lookup(k);
}

async::Awaitable<std::string> TranslationState::translate_async(std::string key) {
  auto guard = co_await lock_.read();
  co_return lookup(key);
}

async::Awaitable<std::string> TranslationState::locale() {
  auto guard = co_await lock_.read();
  co_return data_.locale;
}

async::Awaitable<Result<void>> TranslationState::reload(std::function<Result<LocaleData>()> load) {
  // Held across the wait for the load, so translate_async and locale wait until it ends. `load`
  // must not itself wait on this object's lock, or neither would finish.
  auto guard = co_await lock_.write();
  auto loaded = co_await async::spawn_blocking(std::move(load));
  // The table is assigned only after this check, which is why a failed load leaves the old
  // messages usable.
  if (!loaded) co_return fail(loaded.error());
  data_ = std::move(*loaded);
  co_return ok();
}

}  // namespace avelin::shell
