// --watch-translations on the real program: a translation file saved in the watched folder
// (AVELIN_LOCALE_DIR) the way editors do reaches the open page, which shows the new text.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>

#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

bool translation_log_has(const Folders& f, const std::string& text) { return read_file(f.log_file()).find(text) != std::string::npos; }

fs::path source_locales() {
  const char* src = std::getenv("AVELIN_SOURCE_DIR");
  return fs::path(src ? src : ".") / "shell/web/_locales";
}

// Saves by writing a second file beside the first and renaming it over, so the name ends up on a
// new file and a watch tied to the old one would see no write. The temporary must be in the same
// folder, as a rename cannot cross file systems. The key has to exist already: a new one would be
// null, and as_object() throws on that.
void set_message(const fs::path& file, const std::string& key, const std::string& text) {
  json::value messages = json::parse(read_file(file));
  messages.as_object()[key].as_object()["message"] = text;
  fs::path tmp = file.parent_path() / ("." + file.filename().string() + ".swp");
  std::ofstream(tmp) << json::serialize(messages);
  fs::rename(tmp, file);
}

TEST(TranslationWatch, AnEditedFileReachesThePage) {
  auto f = Folders::make("translation-watch");
  fs::path locales = f.root / "locales";
  // The test edits a copy, so the translations in the source tree stay untouched.
  fs::copy(source_locales(), locales, fs::copy_options::recursive);
  Program p(f, {"--watch-translations"}, {{"AVELIN_LOCALE_DIR", locales.string()}});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err() << read_file(f.log_file());
  EXPECT_TRUE(translation_log_has(f, "watch_translations: watching for changes in \"" + locales.string() + "\""))
      << read_file(f.log_file());
  // The old text must be on the page first; only then does the new one prove that the edit
  // arrived.
  ASSERT_TRUE(page_shows(f, "Welcome to Avelin"));
  set_message(locales / "en.json", "welcome_desktop", "Edited welcome text");
  EXPECT_TRUE(page_shows(f, "Edited welcome text")) << read_file(f.log_file());
  EXPECT_FALSE(translation_log_has(f, "watch_translations: failed")) << read_file(f.log_file());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
