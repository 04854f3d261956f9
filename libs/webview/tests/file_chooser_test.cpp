// What a file chooser proposes for a request, on a real GTK chooser under Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "webview/plugins/dialogs.hpp"

namespace fs = std::filesystem;
namespace wv = avelin::webview;

namespace {
std::string current_name(GtkFileChooser* fc) {
  gchar* name = gtk_file_chooser_get_current_name(fc);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}
}  // namespace

// A received file called like a folder of the program's working directory is still proposed
// by its name; a folder given by its full path proposes none.
TEST(FileChooser, ABareNameIsProposedAsTheNameNotLookedUpAsAFolder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under tests/desktop-env.sh)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  char templ[] = "/tmp/avelin-chooser-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const fs::path dir = templ;
  fs::create_directory(dir / "Documents");
  const fs::path before = fs::current_path();
  fs::current_path(dir);

  // (the folder a chooser shows is set asynchronously; the proposed name is read back at once)
  struct Case {
    std::string default_path, name;
  } cases[] = {
      {"Documents", "Documents"},
      {"report.pdf", "report.pdf"},
      {(dir / "Documents").string(), ""},
      {(dir / "Documents" / "report.pdf").string(), "report.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_path);
    GtkWidget* w = gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_SAVE);
    g_object_ref_sink(w);
    auto* fc = GTK_FILE_CHOOSER(w);
    wv::FileDialogRequest r;
    r.kind = wv::FileDialogRequest::Save;
    r.default_path = c.default_path;
    wv::prepare_file_chooser(fc, r);
    EXPECT_EQ(current_name(fc), c.name);
    g_object_unref(w);
  }
  fs::current_path(before);
  fs::remove_all(dir);
}
