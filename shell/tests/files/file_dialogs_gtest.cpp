// The dialog commands over the window framework's recording fake: which dialog each set of
// properties asks for, the answers, and the copy behind the save dialog.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "files/file_dialogs.hpp"
#include "webview/testing.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
namespace wv = avelin::webview;

// The initialiser runs on the first call only, so every caller shares one started runtime. Nothing
// deletes it, so no static destructor has to stop its two worker threads at exit.
async::Runtime& runtime() {
  static async::Runtime* rt = [] {
    auto* r = new async::Runtime({.worker_threads = 2});
    r->start();
    return r;
  }();
  return *rt;
}

// Starts the application on the first call, or reuses an instance that exists already. A failed
// start prints its error and aborts the process, so no test goes on without the application.
void gtk() {
  static bool started = [] {
    wv::App* app = wv::App::instance();
    if (!app) {
      app = new wv::App({.application_id = "org.avelin.ShellDialogsTest", .data_folder = {}});
      if (auto started = app->start(); !started) {
        std::fprintf(stderr, "the application did not start: %s\n", started.error().to_string().c_str());
        std::abort();
      }
    }
    return true;
  }();
  (void)started;
}

// Both parameters are taken by value, so the coroutine's frame owns them while it is suspended; it
// would not keep the target of a reference alive.
template <class T>
async::Awaitable<void> finish(async::Awaitable<Result<T>> a, std::shared_ptr<std::optional<Result<T>>> out) {
  auto r = co_await std::move(a);
  // The posted callback fills the slot, not the worker thread here, so the thread that polls the
  // slot in run() also writes it and no lock is needed. The lambda is mutable so that it can move
  // its captured result out.
  wv::ui::post([out, r = std::move(r)]() mutable { *out = std::move(r); });  // wakes the loop too
}

// Runs the command's coroutine on the runtime while this (the GTK) thread serves the fake.
template <class T>
Result<T> run(async::Awaitable<Result<T>> a) {
  gtk();
  // An empty optional means the command is still running; success and failure both fill it.
  auto out = std::make_shared<std::optional<Result<T>>>();
  (void)async::spawn(runtime(), finish(std::move(a), out));
  // Blocking here without pumping would keep the posted callback from running, and the wait would
  // not end.
  wv::testing::pump_until([&] { return out->has_value(); });
  return std::move(**out);
}

// openFile wins when openDirectory is listed too, multiSelections only adds to one of them, and
// repeats change nothing. With neither of the two, the request is refused whatever else is listed.
TEST(FileDialogCommands, PropertiesChooseTheDialog) {
  struct C {
    std::vector<std::string> props;
    bool ok, folders, multiple;
  };
  const C cases[] = {
      {{"openFile"}, true, false, false},
      {{"openFile", "openDirectory"}, true, false, false},
      {{"openFile", "multiSelections"}, true, false, true},
      {{"openDirectory"}, true, true, false},
      {{"multiSelections", "openDirectory", "openDirectory"}, true, true, true},
      {{"multiSelections"}, false, false, false},
      {{"createDirectory"}, false, false, false},
      {{}, false, false, false},
  };
  for (const auto& c : cases) {
    OpenDialogArgs a;
    a.properties = c.props;
    auto r = open_dialog_request(a);
    ASSERT_EQ(bool(r), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().to_string(), "Open Properties missing, must contain one of OpenFile or OpenDirectory");
      continue;
    }
    EXPECT_EQ(r->folders, c.folders);
    EXPECT_EQ(r->multiple, c.multiple);
  }
}

TEST(FileDialogCommands, OpenDialogAnswersThePathsOrNothing) {
  auto fake = std::make_shared<wv::FakeFileDialogs>();
  fake->answer_next({"/home/u/a.png"});
  OpenDialogArgs a;
  a.title = "Pick";
  a.properties = {"openFile"};
  a.default_path = "/home/u";
  a.filters = {{"Images", {"png", "jpg"}}, {"All", {"*"}}};
  auto one = run(show_open_file_dialog(fake, nullptr, a));
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(*one, (std::vector<std::string>{"/home/u/a.png"}));
  auto cancelled = run(show_open_file_dialog(fake, nullptr, a));  // no answer queued: cancelled
  // A cancelled dialog is a success with an empty list, so callers tell it from a failure by the
  // list and not by the error.
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());

  // The cancelled dialog was recorded as well, hence two requests; the first must carry the title,
  // path and filters in the order given.
  auto asked = fake->requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "Pick");
  EXPECT_EQ(asked[0].default_path, "/home/u");
  ASSERT_EQ(asked[0].filters.size(), 2u);
  EXPECT_EQ(asked[0].filters[0].name, "Images");
  EXPECT_EQ(asked[0].filters[1].name, "All");

  a.properties = {"multiSelections"};
  auto refused = run(show_open_file_dialog(fake, nullptr, a));
  ASSERT_FALSE(refused);
  EXPECT_EQ(fake->requests().size(), 2u);  // no dialog shown
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FileDialogCommands, DownloadCopiesOntoTheChosenFile) {
  std::string t = (fs::temp_directory_path() / "dialogs-gtest-XXXXXX").native();
  ASSERT_TRUE(mkdtemp(t.data()));
  fs::path dir = t;
  std::ofstream(dir / "src.txt") << "new";
  // The old text is longer than the new one, so a copy that did not truncate the target would
  // leave "new content" and fail the check.
  std::ofstream(dir / "target.txt") << "old content";
  auto fake = std::make_shared<wv::FakeFileDialogs>();

  fake->answer_next({dir / "target.txt"});
  ASSERT_TRUE(run(download_file(fake, nullptr, dir / "src.txt", "report.txt")));
  EXPECT_EQ(slurp(dir / "target.txt"), "new");
  EXPECT_EQ(fake->requests().back().kind, wv::FileDialogRequest::Save);
  // The suggested name only pre-fills the dialog; the copy went to target.txt, the path that was
  // answered.
  EXPECT_EQ(fake->requests().back().default_path, "report.txt");

  // Cancelled: nothing written, no error.
  std::ofstream(dir / "target.txt") << "kept";
  ASSERT_TRUE(run(download_file(fake, nullptr, dir / "src.txt", "report.txt")));
  EXPECT_EQ(slurp(dir / "target.txt"), "kept");

  // A missing source still shows the dialog; the failure comes with the copy.
  fake->answer_next({dir / "target.txt"});
  auto r = run(download_file(fake, nullptr, dir / "missing.txt", "x.txt"));
  ASSERT_FALSE(r);
  // 2 is ENOENT, the system's error for a file that does not exist.
  EXPECT_NE(r.error().to_string().find("(os error 2)"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(fake->requests().size(), 3u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace avelin::shell
