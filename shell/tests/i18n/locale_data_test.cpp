/*
 * Loads translation tables from a small locale folder that is written anew for each test. The
 * fixture starts from a valid set of files; a test then overwrites or removes some of them and
 * calls the loader again, which reads the changed files. Results carry either the data or an error
 * with a code and a text, and both are checked because the text names the locale or folder
 * concerned. Together the tests fix the merge order, the fallbacks to a base language and to
 * English, and the choice of the folder.
 */
#include "i18n/locale_data.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json/serialize.hpp>
#include <fstream>

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;

class LocalesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X in place, so it needs this writable string and
    // not a literal. Runs side by side get folders of their own.
    std::string t = (fs::temp_directory_path() / "locales-test-XXXXXX").native();
    ASSERT_TRUE(mkdtemp(t.data()));
    root = t;
    dir = root / "_locales";
    fs::create_directory(dir);
    // An entry is either a bare name, which reads left to right, or an object with name and
    // direction. "fr" and "pt-BR" are listed but get no file, for the English fallback.
    write("_languages.json",
          R"({"en": "English", "de": {"name": "Deutsch", "dir": "ltr"}, "ar": {"name": "عربي", "dir": "rtl"},
              "fr": "Français", "pt-BR": "Português"})");
    // "both" appears in three files to show which one wins, "only_en" in this one alone, and "dup"
    // twice within the same file.
    write("en.json", R"({"hello": {"message": "Hello", "description": "greeting"},
                         "bye": {"message": "Bye"}, "both": {"message": "en"}, "only_en": {"message": "E"},
                         "dup": {"message": "first"}, "dup": {"message": "second"}})");
    write("_untranslated_en.json", R"({"both": {"message": "untranslated"}, "new": {"message": "New"}})");
    write("de.json", R"({"hello": {"message": "Hallo"}, "both": {"message": "de"}})");
    write("ar.json", R"({"hello": {"message": "مرحبا"}})");
  }
  void TearDown() override { fs::remove_all(root); }
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the next load.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  // at() throws on a missing key, which gtest reports as a failure of the test.
  std::string msg(const LocaleData& d, const std::string& key) { return d.messages.at(key).at("message"); }
  fs::path root, dir;
};

TEST_F(LocalesTest, MergeOrderAndFallbacks) {
  struct C {
    const char* asked;
    const char* locale;
    TextDirection dir;
    const char* hello;
  };
  const C cases[] = {
      {"de", "de", TextDirection::Ltr, "Hallo"},
      {"de-AT", "de", TextDirection::Ltr, "Hallo"},  // a dialect falls back to its base
      {"ar", "ar", TextDirection::Rtl, "مرحبا"},
      {"en", "en", TextDirection::Ltr, "Hello"},
      {"fr", "fr", TextDirection::Ltr, "Hello"},     // listed, without a file: English
      {"pt-BR", "pt-BR", TextDirection::Ltr, "Hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto d = load_locale_data(dir, c.asked);
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_EQ(d->locale, c.locale);
    EXPECT_EQ(d->dir, c.dir);
    EXPECT_EQ(msg(*d, "hello"), c.hello);
    // For "de" the key starts as "en", becomes "de" from the language's own file and ends as
    // "untranslated", as that file is laid on last.
    EXPECT_EQ(msg(*d, "both"), "untranslated");  // laid over every locale
    EXPECT_EQ(msg(*d, "only_en"), "E");
    EXPECT_EQ(msg(*d, "new"), "New");
    EXPECT_EQ(msg(*d, "dup"), "second");
  }
  // An entry is replaced whole: the German "hello" has no description.
  EXPECT_FALSE(load_locale_data(dir, "de")->messages.at("hello").contains("description"));
  // The same key does have a description in English, so its absence above comes from the German
  // entry and not from the loader dropping the field.
  EXPECT_EQ(load_locale_data(dir, "en")->messages.at("hello").at("description"), "greeting");
}

TEST_F(LocalesTest, Refusals) {
  struct C {
    std::string asked;
    I18nError code;
    std::string text;
  };
  // The code tells a name that is unknown from one that is malformed: "../x" is not listed either,
  // yet it is reported as invalid, so the form is checked before the list. For "zz-YY" the text
  // names "zz", the base that was tried last. The empty name leaves two spaces in the message.
  const C cases[] = {
      {"zz-YY", I18nError::LocaleNotFound, "Error: Locale zz was not found in _languages.json"},
      {"xx", I18nError::LocaleNotFound, "Error: Locale xx was not found in _languages.json"},
      {"", I18nError::LocaleNotFound, "Error: Locale  was not found in _languages.json"},
      {"../x", I18nError::Sanitization, "Error: ../x is not a valid locale"},
      {"de/../../etc", I18nError::Sanitization, "Error: de/../../etc is not a valid locale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto d = load_locale_data(dir, c.asked);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().is(c.code));
    EXPECT_EQ(d.error().to_string(), c.text);
  }
}

TEST_F(LocalesTest, AStoredLocaleThatCannotLoadFallsBackToEnglish) {
  write("de.json", "{");  // a broken file of a listed language
  // Four ways to fail: not listed, malformed, empty, and listed with a file that does not parse.
  // Each ends in English, and the result names "en", not the stored locale.
  for (const char* stored : {"xx", "../x", "", "de"}) {
    SCOPED_TRACE(stored);
    auto d = load_stored_locale_data(dir, stored);
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_EQ(d->locale, "en");
    EXPECT_EQ(msg(*d, "hello"), "Hello");
  }
  EXPECT_EQ(load_stored_locale_data(dir, "ar")->locale, "ar");  // a loadable one stays
  // without English there is nothing to fall back to
  write("en.json", "{");
  auto none = load_stored_locale_data(dir, "xx");
  ASSERT_FALSE(none);
  // The error is that of the broken English file, not the LocaleNotFound that "xx" alone would
  // give.
  EXPECT_TRUE(none.error().is(I18nError::Json));
}

TEST_F(LocalesTest, LanguageListIsSortedByCode) {
  auto list = language_list(dir);
  ASSERT_TRUE(list);
  std::vector<std::string> codes;
  for (auto& [code, name] : *list) codes.push_back(code);
  // The index lists en, de, ar, fr, pt-BR in that order, so this order comes from sorting.
  EXPECT_EQ(codes, (std::vector<std::string>{"ar", "de", "en", "fr", "pt-BR"}));
  EXPECT_EQ((*list)[1].second, "Deutsch");
}

TEST_F(LocalesTest, BadLanguageEntriesFailTheWholeList) {
  // An object without "dir", a direction that is neither ltr nor rtl, and a number. The good "en"
  // beside the first one does not save the list.
  for (const char* bad : {R"({"en": "English", "de": {"name": "Deutsch"}})",
                          R"({"de": {"name": "Deutsch", "dir": "up"}})", R"({"de": 3})"}) {
    SCOPED_TRACE(bad);
    write("_languages.json", bad);
    auto list = language_list(dir);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().is(I18nError::Json));
    EXPECT_NE(list.error().to_string().find("data did not match any variant of untagged enum Language"),
              std::string::npos);
  }
  write("_languages.json", "[]");
  EXPECT_TRUE(language_list(dir).error().is(I18nError::Json));
  write("de.json", R"({"hello": "not an object"})");
  // The index was left as "[]" above and must be valid again; otherwise the next load would fail
  // on it with the same code and prove nothing about "de.json".
  write("_languages.json", R"({"de": "Deutsch"})");
  EXPECT_TRUE(load_locale_data(dir, "de").error().is(I18nError::Json));
}

TEST_F(LocalesTest, ChoosingTheFolder) {
  // Without the variable the folder is "_locales" below the given root; with it the root no longer
  // matters, as "/nowhere" shows.
  EXPECT_EQ(*choose_locales_dir(root, std::nullopt), dir);
  EXPECT_EQ(*choose_locales_dir("/nowhere", dir.native()), dir);  // the variable wins

  fs::path partial = root / "partial";
  fs::create_directory(partial);
  // Two of the three required files exist. The valid default folder under root is there too, and
  // still must not be used once the variable names a bad one.
  std::ofstream(partial / "_languages.json") << "{}";
  std::ofstream(partial / "_untranslated_en.json") << "{}";
  auto r = choose_locales_dir(root, partial.native());  // no "en.json"; no built-in fallback
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(I18nError::InvalidLocaleDir));
  // The backslashes before the backticks are part of the message.
  EXPECT_EQ(r.error().to_string(),
            "Error: Custom locale directory specified in \\`AVELIN_LOCALE_DIR\\` env var is not a valid locale "
            "directory.\nMake sure it exists and contains atleast the following files:\n- _languages.json        "
            "// index of what languages exist\n- _untranslated_en.json  // for untranslated strings\n- en.json     "
            "           // for fallback\n\nPath to the invalid directory: " +
                partial.native());

  // One missing file is enough to make the default folder invalid as well. As no variable was set,
  // the short message comes without a path.
  fs::remove(dir / "_untranslated_en.json");
  auto none = choose_locales_dir(root, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No valid Locales Directory found");
}

TEST_F(LocalesTest, JsonFormHasItsFieldsInOrder) {
  write("_languages.json", R"({"x": {"name": "X", "dir": "rtl"}})");
  // Written with "b" first, yet "a" comes first in the output: messages are sorted by key. The two
  // empty files below keep every other message out of the exact comparison.
  write("x.json", R"({"b": {"message": "B"}, "a": {"message": "A"}})");
  write("en.json", "{}");
  write("_untranslated_en.json", "{}");
  auto d = load_locale_data(dir, "x");
  ASSERT_TRUE(d);
  EXPECT_EQ(boost::json::serialize(d->to_json()),
            R"({"locale":"x","dir":"rtl","messages":{"a":{"message":"A"},"b":{"message":"B"}}})");
}

}  // namespace
}  // namespace avelin::shell
