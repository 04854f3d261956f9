/*
 * Checks the table of messages that lookups read while a reload may be replacing it. A direct
 * lookup answers at once, with a marked key if the table is locked, while the asynchronous one
 * waits for the lock. A reload runs its loader with the write lock held and swaps the data only on
 * success.
 */
#include "i18n/translations.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "async/runtime.hpp"
#include "async/task.hpp"

namespace avelin::shell {
namespace {

async::Runtime& translations_runtime() {
  static async::Runtime rt({.worker_threads = 2});
  // The static's initializer starts the runtime once, on first use, for all tests here.
  static bool started = (rt.start(), true);
  (void)started;
  return rt;
}

LocaleData data(std::string locale, std::string hello) {
  LocaleData d;
  d.locale = std::move(locale);
  d.messages["hello"] = {{"message", std::move(hello)}};
  d.messages["no_message"] = {{"description", "x"}};
  return d;
}

TEST(Translations, LookupsNeverFail) {
  TranslationState t(data("en", "Hello"));
  EXPECT_EQ(t.translate("hello"), "Hello");
  // A missing key and an entry without a "message" both come back as the key itself.
  EXPECT_EQ(t.translate("missing_key"), "missing_key");
  EXPECT_EQ(t.translate("no_message"), "no_message");
  EXPECT_EQ(async::block_on(translations_runtime(), t.translate_async("hello")), "Hello");
}

TEST(Translations, ABusyTableAnswersAtOnceOrAfterTheReload) {
  auto t = std::make_shared<TranslationState>(data("en", "Hello"));
  std::promise<void> loading_started;
  std::promise<void> may_finish;
  // A shared future can be copied into the loader, which blocks one worker on it. The runtime's
  // second worker stays free for the lookup spawned below.
  auto finish = may_finish.get_future().share();
  auto reload = async::spawn(translations_runtime(), t->reload([&, finish]() -> Result<LocaleData> {
    loading_started.set_value();
    finish.wait();
    return data("de", "Hallo");
  }));
  loading_started.get_future().wait();  // the write lock is held now
  // The "B " in front marks an answer given while the table was busy.
  EXPECT_EQ(t->translate("hello"), "B hello");
  auto later = async::spawn(translations_runtime(), t->translate_async("hello"));
  may_finish.set_value();
  auto r = reload.wait();
  ASSERT_TRUE(r) << r.error().to_string();
  // Whether this lookup ran before or after the release, it had to wait for the lock, so it sees
  // the new text.
  EXPECT_EQ(later.wait().value(), "Hallo");
  EXPECT_EQ(t->translate("hello"), "Hallo");
}

TEST(Translations, AFailedReloadKeepsTheOldMessages) {
  TranslationState t(data("en", "Hello"));
  auto r = async::block_on(translations_runtime(), t.reload([]() -> Result<LocaleData> { return fail("Error: Locale zz was not found in _languages.json"); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Error: Locale zz was not found in _languages.json");
  EXPECT_EQ(t.translate("hello"), "Hello");
  EXPECT_EQ(async::block_on(translations_runtime(), t.locale()), "en");
}

}  // namespace
}  // namespace avelin::shell
