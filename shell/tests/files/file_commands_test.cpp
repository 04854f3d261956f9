// The file, translation and settings commands as the dispatcher runs them: argument
// decoding, answers and error texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "commands/registry.hpp"
#include "files/shell_files.hpp"
#include "i18n/translations.hpp"
#include "state/hooks.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/settings_store.hpp"
#include "support/temp_dir.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// One state and one settings file serve the tests of a process, so a stored locale carries over
// from one test to the next. The constructor creates the config folder before opening the store in
// it, and starts the runtime last, when the state is filled in.
struct Fixture {
  fs::path root;
  async::Runtime runtime{{.worker_threads = 2}};
  ShellState state;
  Fixture() {
    root = testing::process_temp_dir("file-commands");
    state.paths.runtime_dir = root;
    state.paths.config_dir = root / "config" / "org.avelin.KorvelDesktop";
    fs::create_directories(state.paths.config_dir);
    state.config = webview::SettingsStore::open(state.paths.config_dir / "config.json").value();
    runtime.start();
  }
};

// Built on first use and never deleted, so neither the state nor the runtime is torn down at exit.
Fixture& fx() {
  static Fixture* f = new Fixture;
  return *f;
}

// Two failures can come back. One of the task itself gets the prefix `the task failed: `, while a
// command's own error passes through unchanged, which lets the tests compare its exact text.
CommandResult run(std::string name, json::value args) {
  auto r = async::block_on(fx().runtime, run_command(fx().state, std::move(name), std::move(args)));
  if (!r) return std::unexpected("the task failed: " + r.error().to_string());
  return std::move(*r);
}

TEST(FileCommands, TempFilesRoundTrip) {
  auto p = run("write_temp_file", {{"name", "note.txt"}, {"content", "hello"}});
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(p->is_string());
  fs::path path(std::string(p->as_string()));
  // Two steps up from the file is the temp folder, so the file lies in a subfolder of its own
  // level and not directly in `orvane-korvel-tmp`.
  EXPECT_EQ(path.parent_path().parent_path(), fx().root / "orvane-korvel-tmp");
  EXPECT_EQ(run("remove_temp_file", {{"path", p->as_string()}}), CommandResult(json::value(nullptr)));
  // The file is gone by now, so a second removal is an error and not a silent success. Just the
  // start of the text is compared, as the rest describes the system's error.
  auto again = run("remove_temp_file", {{"path", p->as_string()}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().rfind("Io(", 0), 0u) << again.error();

  // `aGk` is `hi` in base64 without its padding, which is accepted; the padded form followed by a
  // line feed is not.
  auto b = run("write_temp_file_from_base64", {{"name", "x.bin"}, {"content", "aGk"}});
  ASSERT_TRUE(b) << b.error();
  auto bad = run("write_temp_file_from_base64", {{"name", "x.bin"}, {"content", "aGk=\n"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Base64Decode(", 0), 0u);
  EXPECT_EQ(run("write_temp_file", {{"name", ".."}, {"content", ""}}), CommandResult(std::unexpected("InvalidFileName")));
}

// The refusal comes from argument decoding, before the command's own work, which is why the text
// names the argument and the command instead of starting with `Io(`.
TEST(FileCommands, PathsWithAParentComponentAreRefusedWhileDecoding) {
  // Joining paths with `/` does not resolve `..`, so the component really reaches the decoder.
  auto r = run("remove_temp_file", {{"path", (fx().root / "orvane-korvel-tmp" / ".." / "x").native()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `path` for command `remove_temp_file`: path contains a parent directory component");
  auto c = run("copy_blob_file_to_internal_tmp_dir", {{"fileName", "a"}, {"sourcePath", "/acc/../etc/passwd"}});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("invalid args `sourcePath`"), std::string::npos);
  auto missing = run("write_temp_file", {{"name", "a"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command write_temp_file missing required key content");
}

TEST(FileCommands, SettingsCommandsAnswerNullForUnknownKeys) {
  EXPECT_EQ(run("change_desktop_settings_apply_side_effects", {{"key", "someOtherKey"}}),
            CommandResult(json::value(nullptr)));
  auto bad = run("change_lang", {{"locale", "x/y"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Error: x/y is not a valid locale");
  // Holds only while no earlier test in the process has left a locale behind; the next test does
  // leave one, so the order of the two matters.
  EXPECT_FALSE(fx().state.config->has("locale"));  // nothing stored
}

// A well-formed locale is stored before its table is loaded, so a failed load leaves the new name
// in the settings and the old table in use. This differs from `x/y` above, which is refused before
// anything is stored.
TEST(FileCommands, ChangeLangStoresFirstAndKeepsTheOldTableOnFailure) {
  ASSERT_TRUE(async::block_on(fx().runtime, load_translations_from_config(fx().state)));
  auto t = translations(fx().state);
  ASSERT_TRUE(t);
  EXPECT_EQ(async::block_on(fx().runtime, t->locale()), "en");
  // Listed nowhere, nor its base: stored all the same, answered with the loading error.
  auto r = run("change_lang", {{"locale", "zz-ZZ"}});
  ASSERT_FALSE(r);
  // The error names `zz`, not `zz-ZZ`: the base language is tried after the full name and is the
  // last to fail.
  EXPECT_EQ(r.error(), "Other(Error: Locale zz was not found in _languages.json)");
  EXPECT_EQ(fx().state.config->get("locale"), json::value("zz-ZZ"));
  // `t` was fetched before the change and still answers `en`, so the failed load did not alter the
  // table behind it.
  EXPECT_EQ(async::block_on(fx().runtime, t->locale()), "en");
  // Brings settings and table back into agreement, and leaves `en` stored for the tests that
  // follow.
  EXPECT_EQ(run("change_lang", {{"locale", "en"}}), CommandResult(json::value(nullptr)));
}

TEST(FileCommands, LocaleDataOfTheBuiltInFolder) {
  auto r = run("get_locale_data", {{"locale", "en"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("locale"), json::value("en"));
  EXPECT_EQ(r->at("dir"), json::value("ltr"));
  EXPECT_TRUE(r->at("messages").as_object().size() > 10);
  auto unsafe = run("get_locale_data", {{"locale", "../en"}});
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), "Error: ../en is not a valid locale");
}

TEST(FileCommands, LocaleDataOfTheStoredLanguageWhenNoneIsNamed) {
  // Clears what an earlier test may have stored, so that the first answer is the default with no
  // locale set.
  fx().state.config->remove("locale");
  // The empty object is spelled out because a bare pair of braces would make a JSON null.
  auto plain = run("get_locale_data", json::object{});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->at("locale"), json::value("en"));
  // a stored language this build cannot load gives English (the page has no other way to
  // its texts); the native table does the same at start
  fx().state.config->set("locale", json::string("xx"));
  auto stored = run("get_locale_data", json::object{});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->at("locale"), json::value("en"));
  ASSERT_TRUE(async::block_on(fx().runtime, load_translations_from_config(fx().state)));
  EXPECT_EQ(async::block_on(fx().runtime, translations(fx().state)->locale()), "en");
  // With nothing stored, the error below can only stem from the locale named in the call.
  fx().state.config->remove("locale");
  auto asked = run("get_locale_data", {{"locale", "xx"}});  // a named one is the caller's error
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error(), "Error: Locale xx was not found in _languages.json");
  // a named locale wins over the stored one
  fx().state.config->set("locale", json::string("xx"));
  auto named = run("get_locale_data", {{"locale", "en"}});
  // Removed before the assertion, since a failing ASSERT returns at once and would leave `xx` in
  // the shared settings.
  fx().state.config->remove("locale");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->at("locale"), json::value("en"));
}

}  // namespace
}  // namespace avelin::shell
