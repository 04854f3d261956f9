// The real program under tests/desktop-env.sh and the desktop's own file handling: a received
// file's copy opens in the desktop's handler for its type, a program behind a harmless name
// does not, a type without a program is refused, and without a user folders file the
// Downloads and Pictures folders are the home folder (the file dialogs start there).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <fstream>

#include "support/desktop_peers.hpp"
#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

void wait_ready(const Folders& f, Program& p) {
  ASSERT_TRUE(eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }))
      << read_file(f.log_file()) << p.err();
  ASSERT_TRUE(p.running()) << "exited: " << p.err() << read_file(f.log_file());
}

// A text handler of the desktop's own, the default for plain text, which notes each file it
// is handed.
fs::path install_text_handler(const Folders& f) {
  const fs::path noted = f.root / "opened.txt";
  const fs::path script = f.root / "handler.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << noted.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  fs::create_directories(f.data / "applications");
  std::ofstream(f.data / "applications" / "avelin-test-text.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test text handler\nExec=" << script.string()
      << " %f\nMimeType=text/plain;\nNoDisplay=true\n";
  fs::create_directories(f.config);
  std::ofstream(f.config / "mimeapps.list") << "[Default Applications]\ntext/plain=avelin-test-text.desktop\n";
  return noted;
}

// The page's steps for a received file: its copy in the temporary folder, then opening that.
json::value copy_and_open(const Folders& f, const fs::path& blob, const std::string& name) {
  return page_eval(f, "const inv = window.__avelin.invoke;"
                      "const copy = await inv('copy_blob_file_to_internal_tmp_dir', {fileName: " +
                          json::serialize(json::value(name)) + ", sourcePath: " +
                          json::serialize(json::value(blob.string())) +
                          "});"
                          "return await inv('plugin:opener|open_path', {path: copy}).then(() => ['opened', copy],"
                          " e => ['refused', String(e)]);");
}

TEST(DesktopFiles, AReceivedFileOpensInTheDesktopsHandlerAndAProgramDoesNot) {
  auto f = Folders::make("open-received");
  const fs::path noted = install_text_handler(f);
  Program p(f, {});
  wait_ready(f, p);
  // an account's received files, as the copy command finds them (it goes by the path alone)
  const fs::path blobs = f.app_data() / "accounts" / "acc" / "av.db-blobs";
  fs::create_directories(blobs);
  std::ofstream(blobs / "notes.txt") << "just text\n";
  const std::string elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20);
  std::ofstream(blobs / "invoice", std::ios::binary) << elf;

  auto opened = copy_and_open(f, blobs / "notes.txt", "notes.txt").as_array();
  ASSERT_EQ(opened.at(0), json::value("opened")) << opened.at(1);
  const std::string copy(opened.at(1).as_string());
  EXPECT_TRUE(eventually([&] { return read_file(noted) == copy + "\n"; }, std::chrono::seconds(60)))
      << "handed to the handler: " << read_file(noted);

  auto refused = copy_and_open(f, blobs / "invoice", "invoice").as_array();
  EXPECT_EQ(refused.at(0), json::value("refused"));
  EXPECT_TRUE(std::string(refused.at(1).as_string()).ends_with(": a program")) << refused.at(1);
  EXPECT_EQ(read_file(noted), copy + "\n");

  // A type the desktop has no program for is refused with the desktop's reason, not passed
  // as opened.
  std::ofstream(blobs / "data.avelin-unknown", std::ios::binary) << std::string("\x00\x01\x02\xfe\xff", 5);
  auto unhandled = copy_and_open(f, blobs / "data.avelin-unknown", "data.avelin-unknown").as_array();
  EXPECT_EQ(unhandled.at(0), json::value("refused")) << unhandled.at(1);
  EXPECT_FALSE(std::string(unhandled.at(1).as_string()).empty());
  EXPECT_EQ(read_file(noted), copy + "\n");
}

TEST(DesktopFiles, WithoutAUserFoldersFileDownloadsAndPicturesAreTheHome) {
  auto f = Folders::make("no-user-dirs");
  ASSERT_FALSE(fs::exists(f.config / "user-dirs.dirs"));
  Program p(f, {});
  wait_ready(f, p);
  const std::string home = fs::path(f.home).lexically_normal().string();
  auto paths = page_eval(f, "const inv = window.__avelin.invoke;"
                            "const one = n => inv('get_app_path', {name: n}).catch(e => 'failed: ' + String(e));"
                            "return [await one('downloads'), await one('pictures')];");
  EXPECT_EQ(paths, (json::array{json::value(home), json::value(home)}));
  // the backup export's folder dialog starts there, on screen
  page_eval(f, "window.__avelin.invoke('show_open_file_dialog', {title: 'Export Backup', filters: [], "
               "properties: ['openDirectory'], defaultPath: " +
                   json::serialize(json::value(home)) + "}); return null;");
  ASSERT_TRUE(eventually([&] { return x_map_state("Export Backup") == "IsViewable"; }, std::chrono::seconds(60)));
  EXPECT_FALSE(screenshot("backup-folder-dialog-at-home", 1280, 800).empty());
}

}  // namespace
