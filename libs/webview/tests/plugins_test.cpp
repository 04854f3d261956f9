// The plugins' plain parts: settings files and the opener's scope.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "webview/plugins/opener.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/plugins/window_state.hpp"

namespace wv = avelin::webview;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {
// Gives a test a folder of its own and removes it with its contents when the test ends, also when
// a failed ASSERT returns early.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "avelin-webview-XXXXXX").string();
    // mkdtemp writes the unique name over the six X's in place, so it needs the string's own
    // writable buffer; path then keeps a copy.
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that can't be opened reads as "". POSIX read() is used further down under the same name;
// the arguments tell the two apart.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(SettingsStore, OneObjectPerFileSavedWholeAndFlushedAtTheEnd) {
  TempDir dir;
  auto file = dir.path / "config.json";
  {
    // The inner block bounds the life of both handles: the last change is never saved by hand and
    // has to reach the file when they go.
    auto a = wv::SettingsStore::open(file);
    ASSERT_TRUE(a);
    auto b = wv::SettingsStore::open(dir.path / "." / "config.json");
    ASSERT_TRUE(b);
    // A different spelling of the path ("./config.json") still gives the very same object, so a
    // value set through one handle is seen by the other before any save.
    EXPECT_EQ(a->get(), b->get());
    (*a)->set("zoomFactor", 1.2);
    (*a)->set("locale", "de");
    EXPECT_EQ((*b)->get("locale"), json::value("de"));
    EXPECT_TRUE((*b)->remove("locale"));
    EXPECT_FALSE((*b)->remove("locale"));
    ASSERT_TRUE((*a)->save());
    // The whole object is compared, so the removed "locale" must be missing from the file too.
    EXPECT_EQ(json::parse(read(file)), (json::value{{"zoomFactor", 1.2}}));
    (*a)->set("notifications", false);  // left for the end
  }
  EXPECT_EQ(json::parse(read(file)), (json::value{{"zoomFactor", 1.2}, {"notifications", false}}));
  // Exactly 0600: the mask keeps the permission bits for user, group and others, and any bit
  // beyond the owner's read and write fails.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SettingsStore, AFileThatIsNotAnObjectIsRefusedAndKept) {
  TempDir dir;
  // Valid JSON of the wrong kind (an array, a string) and JSON that breaks off are refused alike.
  for (const char* text : {"[1,2]", "{\"a\":", "\"x\""}) {
    auto file = dir.path / "bad.json";
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // open() looks at it.
    std::ofstream(file) << text;
    EXPECT_FALSE(wv::SettingsStore::open(file)) << text;
    EXPECT_EQ(read(file), text);
  }
}

// Window geometry can be made again: a broken state file must not stop it being kept for good.
TEST(WindowState, AStateFileThatIsNotAnObjectIsReplaced) {
  TempDir dir;
  auto file = dir.path / wv::WindowState::kFileName;
  for (const char* text : {"{", "[1,2]", "\"x\""}) {
    SCOPED_TRACE(text);
    std::ofstream(file) << text;
    auto state = wv::WindowState::open(dir.path);
    ASSERT_TRUE(state);
    // Opening succeeds here, unlike with the settings store, but the broken text yields no entry.
    EXPECT_FALSE((*state)->get("main"));
    (*state)->put("main", {.width = 640, .height = 480, .maximized = false, .x = {}, .y = {}});
    ASSERT_TRUE((*state)->save());
    // Parsing would throw if any of the broken text were left, so this also shows that the save
    // replaced the file.
    EXPECT_EQ(json::parse(read(file)).at("main").at("width"), json::value(640));
  }
}

// Sizes and positions beyond int are no geometry: cast down they would be other numbers
// (4294967896 is 600 in 32 bits). A bad size drops the entry, a bad position only the position.
TEST(WindowState, NumbersBeyondIntCountAsAbsent) {
  TempDir dir;
  // The stored text of the "main" entry and what get() must make of it; nullopt means the entry
  // counts as absent.
  struct Row {
    const char* stored;
    std::optional<wv::WindowGeometry> read;
  };
  const wv::WindowGeometry placed{.width = 640, .height = 480, .maximized = false, .x = 10, .y = -20};
  const wv::WindowGeometry unplaced{.width = 640, .height = 480, .maximized = false, .x = {}, .y = {}};
  // Cut to 32 bits the bad numbers would look harmless: 4294967776 becomes 480, -4294966656
  // becomes 640, 4294967306 becomes 10 and 18446744073709551615 becomes -1. The largest int,
  // 2147483647, is still accepted. One bad coordinate drops both x and y, as half a position is of
  // no use.
  const Row rows[] = {
      {R"({"width":640,"height":480,"x":10,"y":-20})", placed},
      {R"({"width":2147483647,"height":480})", wv::WindowGeometry{.width = 2147483647, .height = 480, .maximized = false, .x = {}, .y = {}}},
      {R"({"width":4294967896,"height":480,"x":10,"y":-20})", std::nullopt},
      {R"({"width":640,"height":4294967776})", std::nullopt},
      {R"({"width":-4294966656,"height":480})", std::nullopt},
      {R"({"width":640,"height":480,"x":4294967306,"y":-20})", unplaced},
      {R"({"width":640,"height":480,"x":10,"y":-2147483649})", unplaced},
      {R"({"width":640,"height":480,"x":10,"y":18446744073709551615})", unplaced},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    std::ofstream(dir.path / wv::WindowState::kFileName) << R"({"main":)" << row.stored << "}";
    auto state = wv::WindowState::open(dir.path);
    ASSERT_TRUE(state);
    auto got = (*state)->get("main");
    // Must be an ASSERT: past the next line both optionals are dereferenced.
    ASSERT_EQ(got.has_value(), row.read.has_value());
    if (!got) continue;
    EXPECT_EQ(got->width, row.read->width);
    EXPECT_EQ(got->height, row.read->height);
    EXPECT_EQ(got->x, row.read->x);
    EXPECT_EQ(got->y, row.read->y);
  }
}

// Saves a small value, lets a child process start saving a big one, kills it halfway and expects
// the file to hold the small value unchanged.
TEST(SettingsStore, KilledWhileSavingReadsBackWhole) {
  TempDir dir;
  auto file = dir.path / "config.json";
  const std::string big(300 * 1024, 'v');  // several write chunks
  {
    // The store is let go before the fork, so the child opens one of its own with its own options
    // instead of meeting a live store for the same path.
    auto store = wv::SettingsStore::open(file);
    ASSERT_TRUE(store);
    (*store)->set("first", "whole");
    ASSERT_TRUE((*store)->save());
  }
  const std::string before = read(file);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    wv::SettingsStore::Options opts;
    // Tells the parent through the pipe that the save is under way, then never returns, so the
    // save can't finish before the kill.
    opts.mid_save = [&] {
      if (write(ready[1], "x", 1) != 1) _exit(3);
      for (;;) pause();
    };
    auto store = wv::SettingsStore::open(file, opts);
    // The child leaves with _exit only: returning would run the rest of the test program a second
    // time in the copied process.
    if (!store) _exit(1);
    (*store)->set("first", json::string(big));
    (void)(*store)->save();
    _exit(0);
  }
  // With the parent's write end closed, a child that ends without writing makes the read below
  // return 0 and fail; left open, that read would wait forever.
  close(ready[1]);
  int status = 0;
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);  // the child is in the middle of its save
  // SIGKILL can't be caught, so no destructor or cleanup in the child gets to tidy up the
  // half-done save.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  close(ready[0]);
  // Ended by the signal, not by one of the _exit calls: the save really was cut short.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read(file), before);
  // the killed save's temporary file stays until the next start clears it
  EXPECT_EQ(wv::remove_leftover_temporaries(file), 1u);
  // One entry is left in the folder, the settings file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  auto store = wv::SettingsStore::open(file);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("first"), json::value("whole"));
}

TEST(Opener, UrlsAndPathsOnlyInScope) {
  auto launcher = std::make_shared<wv::FakeLauncher>();
  TempDir dir;
  fs::create_directories(dir.path / "shared");
  fs::create_directories(dir.path / "private");
  std::ofstream(dir.path / "shared" / "a.txt") << "a";
  std::ofstream(dir.path / "private" / "secret.txt") << "s";
  fs::create_symlink(dir.path / "private" / "secret.txt", dir.path / "shared" / "link.txt");
  // The scope is built from the resolved path, because the temporary folder may itself lie behind
  // a symbolic link.
  auto shared = fs::canonical(dir.path / "shared");
  wv::Opener opener({"mailto:*", "tel:*", "http://*", "https://*"}, {shared.string() + "/*"}, launcher);

  struct Case {
    std::string url;
    bool allowed;
  } urls[] = {
      {"https://example.org/x", true}, {"mailto:a@b.c", true}, {"tel:+1", true},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false},
      {"https://a b", false},          {"https://x\n", false}, {"HTTPS://X", false},
  };
  for (auto& c : urls) {
    auto r = opener.open_url(c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "Not allowed to open url " + c.url);
    }
  }
  EXPECT_TRUE(opener.open_path(dir.path / "shared" / "a.txt"));
  // As text this path begins with the shared folder, but it resolves into the private one.
  EXPECT_FALSE(opener.open_path(dir.path / "shared" / ".." / "private" / "secret.txt"));
  EXPECT_FALSE(opener.open_path(dir.path / "shared" / "link.txt"));  // leads outside
  EXPECT_FALSE(opener.open_path(dir.path / "shared" / "missing.txt"));
  EXPECT_TRUE(opener.reveal(dir.path / "shared" / "a.txt"));
  std::vector<std::string> want = {"https://example.org/x", "mailto:a@b.c", "tel:+1",
                                   "file://" + (shared / "a.txt").string(), "file://" + shared.string()};
  // Only the allowed calls reached the launcher, in call order; the last entry shows that reveal()
  // opens the folder holding the file.
  EXPECT_EQ(launcher->opened(), want);

  // In scope but refused by the desktop: the caller hears the desktop's reason.
  launcher->refuse_with("no program for it");
  // The outer optional tells whether the callback ran at all, the inner result what it was told.
  std::optional<avelin::Result<void>> told;
  EXPECT_TRUE(opener.open_path(dir.path / "shared" / "a.txt", [&](avelin::Result<void> r) { told = std::move(r); }));
  ASSERT_TRUE(told);
  ASSERT_FALSE(*told);
  EXPECT_EQ(told->error().to_string(), "no program for it");
}

// Only regular files named as the saves of that very file name them go; a near name, a
// folder, a link or another file's leftover stays.
TEST(SettingsStore, LeftoverTemporariesOfTheFileGoAndNothingElse) {
  TempDir dir;
  auto file = dir.path / "config.json";
  std::ofstream(file) << "{}";
  std::ofstream(dir.path / "elsewhere") << "target";
  // A leftover is a dot, the file's name, a dot and six letters or digits. Five, seven or a dash
  // among six don't count, and the X in ".config.jsonXAbC123" shows that the dot is meant
  // literally.
  const std::pair<const char*, bool> files[] = {
      {".config.json.AbC123", true},   {".config.json.000000", true},    {".config.json.AbC12", false},
      {".config.json.AbC1234", false}, {".config.json.AbC-12", false},   {"config.json.AbC123", false},
      {".config.jsonXAbC123", false},  {".other.json.AbC123", false},    {"..config.json.AbC123", false},
  };
  for (auto [name, _] : files) std::ofstream(dir.path / name) << "x";
  // The folder and the link carry well-formed leftover names, so only their kind can spare them.
  fs::create_directory(dir.path / ".config.json.Dir123");
  fs::create_symlink(dir.path / "elsewhere", dir.path / ".config.json.Lnk123");
  EXPECT_EQ(wv::remove_leftover_temporaries(file), 2u);
  for (auto [name, removed] : files) EXPECT_EQ(fs::exists(dir.path / name), !removed) << name;
  EXPECT_TRUE(fs::is_directory(dir.path / ".config.json.Dir123"));
  EXPECT_TRUE(fs::is_symlink(dir.path / ".config.json.Lnk123"));
  EXPECT_EQ(read(dir.path / "elsewhere"), "target");
  EXPECT_EQ(read(file), "{}");
}
