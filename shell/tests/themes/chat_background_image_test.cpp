// Chat background pictures: installing copies into the background folder.
#include "chat_background_image.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "pages/assets.hpp"
#include "support/temp_dir.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Pictures are copied into a fresh data folder per test, and the string that comes back is checked
// against what the folder then holds. A success reads "img: " plus the new file's name, so the
// tests cut five characters to get the name. The name test stands apart and calls
// background_copy_name directly. The others go through copy_background_image_file, mostly by way
// of Backgrounds, which supplies the folder and one default picture.
void background_write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Sorted, because a directory iterator gives entries in no set order and the callers compare whole
// lists. A missing folder throws here, so call it only once the folder exists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// An empty table reads its files from a folder: the default pictures of these tests.
struct Backgrounds {
  // Must stay the first member: the paths below are built from it, in order of declaration.
  TempDir root{"chat-bg"};
  fs::path data = root.path / "data";
  // Left uncreated by the constructor, so a first copy also shows that the folder gets made. Tests
  // that need files in it beforehand create it themselves.
  fs::path dir = data / "background";
  fs::path web = root.path / "web";
  AssetTable assets{{}, {}, {}, web};
  Backgrounds() {
    // The copy makes its own folder but needs this parent to exist, as NoDataFolderFails shows.
    fs::create_directories(data);
    fs::create_directories(web / "images" / "backgrounds");
    background_write(web / "images" / "backgrounds" / "sky.webp", "RIFF\x10\0\0\0WEBPVP8 ");
  }
  Result<std::string> copy(std::string_view src, bool is_default) {
    return copy_background_image_file(dir, assets, src, is_default);
  }
};

TEST(ChatBackgroundName, Table) {
  // "background_" is 11 characters and the random part 8, so an extension starts at index 19.
  const std::regex form("background_[A-Za-z0-9]{8}(\\..*)?");
  // Only the last extension counts (archive.tar.gz gives .gz). A leading dot, a trailing dot and
  // ".." give none.
  const std::pair<const char*, const char*> cases[] = {
      {"/pics/sea.webp", ".webp"}, {"/pics/archive.tar.gz", ".gz"}, {"/pics/x", ""}, {"/pics/.x", ""},
      {"/pics/x.", ""},            {"/pics/..", ""},                {"C:\\pics\\y.png", ".png"},
  };
  for (auto [src, ext] : cases) {
    SCOPED_TRACE(src);
    std::string name = background_copy_name(src);
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    EXPECT_EQ(name.substr(19), ext);
  }
  // The same source twice must give two names, so the name cannot depend on the source alone.
  EXPECT_NE(background_copy_name("a"), background_copy_name("a"));
}

TEST(ChatBackgroundCopy, EachCallLeavesOneCopy) {
  Backgrounds b;
  background_write(b.root.path / "mine.png", "\x89PNG\r\n\x1a\n");
  auto first = b.copy((b.root.path / "mine.png").native(), false);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(first->starts_with("img: background_"));
  // 5 for "img: ", 19 for the name's fixed-length part and 4 for ".png", 28 in all.
  EXPECT_EQ(first->size(), 5u + 19 + 4);
  EXPECT_EQ(names_in(b.dir), std::vector<std::string>{first->substr(5)});
  // A default picture is found by its last component alone.
  auto second = b.copy("some/folders/sky.webp", true);
  ASSERT_TRUE(second) << second.error().to_string();
  // The whole listing is compared, so this also proves that the first copy is gone.
  EXPECT_EQ(names_in(b.dir), std::vector<std::string>{second->substr(5)});
}

TEST(ChatBackgroundCopy, AFailedChangeKeepsTheCurrentPicture) {
  Backgrounds b;
  auto current = b.copy("sky.webp", true);
  ASSERT_TRUE(current);
  auto no_asset = b.copy("nope.webp", true);
  ASSERT_FALSE(no_asset);
  EXPECT_EQ(no_asset.error().outermost(), "no such default chat background image \"nope.webp\"");
  auto no_file = b.copy((b.root.path / "missing.png").native(), false);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().outermost(), "failed to copy chat background file");
  // Neither failure may remove the old picture or leave a partial new one, so the source has to
  // prove usable before anything is deleted.
  EXPECT_EQ(names_in(b.dir), std::vector<std::string>{current->substr(5)});
}

// Gives the entry's zero-based place in the unsorted listing, or the number of entries if the name
// is absent.
size_t listed_before(const fs::path& dir, const std::string& name) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == name) return n;
    ++n;
  }
  return n;
}

TEST(ChatBackgroundCopy, UnrelatedFilesAreSkippedWithinAHundredEntries) {
  Backgrounds b;
  fs::create_directory(b.dir);
  background_write(b.dir / "background_old.webp", "x");
  // With the old copy the folder has 51 entries, so the old one falls within the first hundred
  // whatever the order.
  for (int i = 0; i < 50; ++i) background_write(b.dir / ("other" + std::to_string(i)), "");
  auto r = b.copy("sky.webp", true);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(fs::exists(b.dir / "background_old.webp"));
  EXPECT_TRUE(fs::exists(b.dir / r->substr(5)));
  // The 50 unrelated files and the new copy; the old copy has gone.
  EXPECT_EQ(names_in(b.dir).size(), 51u);
}

TEST(ChatBackgroundCopy, AHundredUnrelatedFilesFirstKeepTheOldCopy) {
  Backgrounds b;
  fs::create_directory(b.dir);
  // The listing's order is the file system's (by name hashes on ext4): 150 other files, then
  // an old copy whose name the listing gives after at least 100 of them.
  for (int i = 0; i < 150; ++i) background_write(b.dir / ("other" + std::to_string(i)), "");
  std::string old;
  for (int k = 0; old.empty(); ++k) {
    // Bounds the search, which would otherwise run forever on a file system that lists new names
    // early.
    ASSERT_LT(k, 1000);
    std::string name = "background_old" + std::to_string(k) + ".webp";
    background_write(b.dir / name, "x");
    // A place of 100 or more means at least a hundred entries come first. Names listed sooner are
    // removed, so just one old copy stays in the folder.
    if (listed_before(b.dir, name) >= 100) old = name;
    else fs::remove(b.dir / name);
  }
  const size_t before = names_in(b.dir).size();
  auto r = b.copy("sky.webp", true);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(fs::exists(b.dir / old));
  EXPECT_TRUE(fs::exists(b.dir / r->substr(5)));
  // 151 entries before (150 others and the old copy) become 152: the new copy is added and nothing
  // is removed.
  EXPECT_EQ(names_in(b.dir).size(), before + 1);
}

TEST(ChatBackgroundCopy, NoDataFolderFails) {
  Backgrounds b;
  // The parent "gone" does not exist either, so making the last folder alone cannot succeed.
  auto r = copy_background_image_file(b.root.path / "gone" / "background", b.assets, "sky.webp", true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().outermost().starts_with("failed to create chat background images directory at "));
}

}  // namespace
}  // namespace avelin::shell
