/*
 * Exercises the temporary folder on the real file system: opening it, clearing it, creating and
 * writing files in it, copying blobs into it and removing single files. The fixture opens a folder
 * below a fresh root, and tests about opening let it go first and prepare the path by hand. Every
 * created file sits in a sub-folder of its own, so many checks count top-level entries to see
 * whether a refused call left something behind. Files placed outside the folder show that clearing
 * and removing do not reach past it.
 */
#include "files/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;

std::string temp_slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A private runtime folder per test, as $XDG_RUNTIME_DIR would be.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tmpfolder-test-XXXXXX").native();
    ASSERT_TRUE(mkdtemp(t.data()));
    root = t;
    auto f = TempFolder::open({.runtime_dir = root, .system_tmp_dir = {}});
    ASSERT_TRUE(f) << f.error().to_string();
    folder = *f;
  }
  // The folder object goes before the root it lives in; tests that have already reset it lose
  // nothing, as resetting an empty pointer does nothing.
  void TearDown() override {
    folder.reset();
    fs::remove_all(root);
  }
  fs::path root;
  std::shared_ptr<TempFolder> folder;
};

TEST_F(TempFolderTest, FolderIsPrivateAndInTheRuntimeFolder) {
  EXPECT_EQ(folder->path(), root / "orvane-korvel-tmp");
  struct stat st;
  // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check below.
  ASSERT_EQ(lstat(folder->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: all for the owner, none for
  // group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempFolderTest, WiderModeIsNarrowedOnOpen) {
  folder.reset();
  // chmod is not cut down by the umask, so the folder really is readable by others before it is
  // opened again.
  chmod((root / "orvane-korvel-tmp").c_str(), 0755);
  auto f = TempFolder::open({.runtime_dir = root, .system_tmp_dir = {}});
  ASSERT_TRUE(f);
  struct stat st;
  ASSERT_EQ(stat((root / "orvane-korvel-tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempFolderTest, PlantedSymlinkInsteadOfTheFolderIsRefused) {
  folder.reset();
  fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "precious";
  // The real folder has to go first, as a symlink cannot be created under a name that is taken.
  fs::remove_all(root / "orvane-korvel-tmp");
  fs::create_directory_symlink(elsewhere, root / "orvane-korvel-tmp");
  auto f = TempFolder::open({.runtime_dir = root, .system_tmp_dir = {}});
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(TempFileError::Io));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));  // the clearing never ran through the link
}

TEST_F(TempFolderTest, AFileWhereTheFolderBelongsFailsWithIo) {
  folder.reset();
  fs::remove_all(root / "orvane-korvel-tmp");
  std::ofstream(root / "orvane-korvel-tmp") << "x";
  auto f = TempFolder::open({.runtime_dir = root, .system_tmp_dir = {}});
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(TempFileError::Io));
  // Only the start of the text is compared; what follows the bracket depends on the underlying
  // error.
  EXPECT_EQ(f.error().to_string().rfind("Io(", 0), 0u);
}

TEST(TempFolderFallback, WithoutRuntimeFolderAFreshPrivateFolderIsMade) {
  std::string t = (fs::temp_directory_path() / "tmpfolder-sys-XXXXXX").native();
  ASSERT_TRUE(mkdtemp(t.data()));
  // The runtime folder does not exist, so both calls fall back to the system folder. The options
  // are identical, so the different paths come from open() itself.
  auto a = TempFolder::open({.runtime_dir = "/nonexistent-runtime-dir", .system_tmp_dir = t});
  auto b = TempFolder::open({.runtime_dir = "/nonexistent-runtime-dir", .system_tmp_dir = t});
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->path(), (*b)->path());  // never a fixed name in a shared folder
  EXPECT_EQ((*a)->path().parent_path(), fs::path(t));
  struct stat st;
  ASSERT_EQ(stat((*a)->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  a->reset();
  b->reset();
  fs::remove_all(t);
}

TEST_F(TempFolderTest, ClearingRemovesTopLevelEntriesAndNeverFollowsLinks) {
  fs::path outside = root / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "victim.txt") << "keep me";
  fs::create_directory(folder->path() / "sub");
  std::ofstream(folder->path() / "sub" / "a") << "a";
  std::ofstream(folder->path() / "sub" / "b") << "b";
  fs::create_directory_symlink(outside, folder->path() / "dirlink");
  // A link one level down checks that the recursive removal does not follow links either, not only
  // the top level.
  fs::create_directory_symlink(outside, folder->path() / "sub" / "nested-link");
  std::ofstream(folder->path() / "file") << "f";
  auto n = folder->clear();
  ASSERT_TRUE(n) << n.error().to_string();
  // The three are "sub", "dirlink" and "file"; the two files and the link inside "sub" are not
  // counted on their own.
  EXPECT_EQ(*n, 3u);  // "sub" counts once
  EXPECT_TRUE(fs::is_empty(folder->path()));
  EXPECT_EQ(temp_slurp(outside / "victim.txt"), "keep me");
  EXPECT_EQ(*folder->clear(), 0u);
}

// A folder that is already gone counts as cleared, with 0 entries and no Io error.
TEST_F(TempFolderTest, ClearingAMissingFolderSucceeds) {
  fs::remove_all(folder->path());
  auto n = folder->clear();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

struct NameCase {
  std::string_view name;
  const char* file;  // nullptr: refused with InvalidFileName
  // Tells whether a sub-folder is left after the call, even a refused one. A ".." part is refused
  // before anything is made, while a name that turns out unusable is refused only after its
  // sub-folder exists.
  bool subfolder_made;
};

TEST_F(TempFolderTest, FileNamesAsATable) {
  // Both slashes separate parts and the last usable part becomes the file name, so "a/." gives
  // "a", and a drive prefix such as "C:" is dropped. Only a whole part of ".." is refused; "..x"
  // is an ordinary name. The last row passes its length of 7, since a plain literal would end at
  // the zero byte and pass as "a".
  const NameCase cases[] = {
      {"report.pdf", "report.pdf", true},
      {"..x", "..x", true},
      {"..", nullptr, false},
      {"a/../b", nullptr, false},
      {"a\\..\\b", nullptr, false},
      {"../x", nullptr, false},
      {"dir/sub/name.txt", "name.txt", true},
      {"dir\\sub\\name.txt", "name.txt", true},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg", true},
      {"C:photo.jpg", "photo.jpg", true},
      {"/etc/passwd", "passwd", true},
      {"", nullptr, true},
      {".", nullptr, true},
      {"C:", nullptr, true},
      {"/", nullptr, true},
      {"a/.", "a", true},
      {std::string_view("a\0b.txt", 7), nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so the count below belongs to this name alone.
    ASSERT_TRUE(folder->clear());
    auto f = folder->create_tmp_file(c.name);
    size_t entries = size_t(std::distance(fs::directory_iterator(folder->path()), fs::directory_iterator()));
    EXPECT_EQ(entries, c.subfolder_made ? 1u : 0u);
    if (!c.file) {
      ASSERT_FALSE(f);
      EXPECT_TRUE(f.error().is(TempFileError::InvalidFileName));
      EXPECT_EQ(f.error().to_string(), "InvalidFileName");
      continue;
    }
    ASSERT_TRUE(f) << f.error().to_string();
    EXPECT_EQ(f->path.filename(), c.file);
    // Two levels up from the file, past its sub-folder, is the temporary folder itself.
    EXPECT_EQ(f->path.parent_path().parent_path(), folder->path());
    EXPECT_EQ(f->path.parent_path().filename().native().size(), 36u);
    EXPECT_TRUE(fs::is_regular_file(f->path));
  }
}

TEST_F(TempFolderTest, SameNameTwiceGivesTwoSubFolders) {
  auto a = folder->write_temp_file("same.txt", "one");
  auto b = folder->write_temp_file("same.txt", "two");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(temp_slurp(*a), "one");
  EXPECT_EQ(temp_slurp(*b), "two");
}

// Neither the CR LF pair nor the two-byte UTF-8 letter may be changed on the way to disk, and
// empty text still gives a file, of size 0.
TEST_F(TempFolderTest, TextIsWrittenByteForByte) {
  const std::string content = "line\r\nzwei \xc3\xa4\n";
  auto p = folder->write_temp_file("t.txt", content);
  ASSERT_TRUE(p);
  EXPECT_EQ(temp_slurp(*p), content);
  auto empty = folder->write_temp_file("e.txt", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(fs::file_size(*empty), 0u);
}

// Padding may be complete, partial or absent: "YQ==", "YQ=" and "YQ" are all accepted. "aGk" holds
// 18 bits, of which 16 are the bytes of "hi" and the 2 spare ones are zero. Empty text is valid
// too.
TEST_F(TempFolderTest, Base64WithAndWithoutPaddingWritesTheSameBytes) {
  for (const char* text : {"aGk=", "aGk", "YQ==", "YQ=", "YQ", ""}) {
    SCOPED_TRACE(text);
    auto p = folder->write_temp_file_from_base64("b.bin", text);
    ASSERT_TRUE(p) << p.error().to_string();
  }
  EXPECT_EQ(temp_slurp(*folder->write_temp_file_from_base64("b", "aGk=")), "hi");
  EXPECT_EQ(temp_slurp(*folder->write_temp_file_from_base64("b", "aGk")), "hi");
  EXPECT_EQ(temp_slurp(*folder->write_temp_file_from_base64("b", "YQ=")), "a");
}

// In "YR==" the two letters carry 12 bits, 8 for the byte and 4 spare; R ends in 0001 where Q ends
// in 0000, so it is refused. A single "a" has only 6 bits, too few for a byte.
TEST_F(TempFolderTest, BadBase64IsRefusedBeforeAnySubFolder) {
  // A line break, a blank, impossible length, padding out of place, non-zero spare bits.
  for (const char* text : {"aGk=\n", "aG k=", "a", "aGk==", "YR==", "aGk=aGk=", "a===", "YQ===", "=", "YR"}) {
    SCOPED_TRACE(text);
    auto p = folder->write_temp_file_from_base64("b.bin", text);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is(TempFileError::Base64Decode));
    EXPECT_EQ(p.error().to_string().rfind("Base64Decode(", 0), 0u);
  }
  // Decoding has to come before the sub-folder is made, or each refused text would leave one
  // behind.
  EXPECT_TRUE(fs::is_empty(folder->path()));
}

TEST_F(TempFolderTest, RemovingFiles) {
  auto p = folder->write_temp_file("x.txt", "x");
  ASSERT_TRUE(p);
  ASSERT_TRUE(folder->remove_temp_file(*p));
  EXPECT_FALSE(fs::exists(*p));
  EXPECT_TRUE(fs::is_directory(fs::path(*p).parent_path()));  // its sub-folder stays

  // A second removal: the file is gone, which is an Io error.
  auto again = folder->remove_temp_file(*p);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(TempFileError::Io));

  // A directory inside the folder passes the location check and then fails as Io, since only files
  // are removed.
  auto dir = folder->remove_temp_file(fs::path(*p).parent_path());
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().is(TempFileError::Io));

  // The folder itself counts as outside, so it cannot be removed through this call.
  auto self = folder->remove_temp_file(folder->path());
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().to_string(), "PathToDeleteOutsideOfTempDir");
}

TEST_F(TempFolderTest, RemovingOutsideOrThroughALinkIsRefused) {
  fs::path outside = root / "victim.txt";
  std::ofstream(outside) << "keep";
  auto r = folder->remove_temp_file(outside);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "PathToDeleteOutsideOfTempDir");

  // A link inside the folder that points out of it: resolved, then refused.
  fs::create_symlink(outside, folder->path() / "link");
  r = folder->remove_temp_file(folder->path() / "link");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "PathToDeleteOutsideOfTempDir");
  // The refusal must leave the link's target in place.
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(TempFolderTest, CopyOfABlobFile) {
  fs::path accounts = root / "accounts";
  fs::create_directories(accounts / "uuid-1" / "av.db-blobs" / "sub");
  // Differs from the folder above only in case, so the test needs a file system that tells the two
  // apart.
  fs::create_directories(accounts / "uuid-1" / "AV.db-blobs");
  std::ofstream(accounts / "uuid-1" / "av.db-blobs" / "pic.png") << "PNGDATA";
  std::ofstream(accounts / "uuid-1" / "av.db-blobs" / "sub" / "x") << "x";
  std::ofstream(accounts / "uuid-1" / "AV.db-blobs" / "x") << "x";
  const std::string dir = accounts.native();

  // The accepted form is the accounts folder, one account folder, "av.db-blobs" and then the file
  // directly in it.
  auto p = folder->copy_blob_file("copy.png", accounts / "uuid-1" / "av.db-blobs" / "pic.png", dir);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(temp_slurp(*p), "PNGDATA");
  EXPECT_EQ(fs::path(*p).filename(), "copy.png");

  // The first two files exist, so they are refused for their place and not for being missing. The
  // third is the very file copied above, but the extra "." in its path is enough to refuse it.
  const fs::path refused[] = {
      accounts / "uuid-1" / "av.db-blobs" / "sub" / "x",
      accounts / "uuid-1" / "AV.db-blobs" / "x",
      accounts / "." / "uuid-1" / "av.db-blobs" / "pic.png",
      root / "ACCOUNTS" / "uuid-1" / "av.db-blobs" / "pic.png",
      "/etc/passwd",
  };
  // Refused sources must not leave a sub-folder: the clear after the loop counts 1, the one from
  // the copy that worked.
  for (const auto& src : refused) {
    SCOPED_TRACE(src.native());
    auto r = folder->copy_blob_file("c", src, dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "SourcePathOutsideOfBlobsDir");
  }

  // A blob that does not exist: Io, and the empty file of the requested name stays behind.
  ASSERT_EQ(*folder->clear(), 1u);
  auto missing = folder->copy_blob_file("gone.png", accounts / "uuid-1" / "av.db-blobs" / "gone.png", dir);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(TempFileError::Io));
  // The folder was cleared just before the call, so its first entry is the sub-folder of the
  // failed copy.
  auto sub = *fs::directory_iterator(folder->path());
  EXPECT_TRUE(fs::exists(sub.path() / "gone.png"));
}

// Quotes and backslashes get a backslash in front, and a line break is written as \n, so the
// quoted path stays on one line.
TEST(TempFileTexts, QuotedPath) {
  EXPECT_EQ(quoted_path("/tmp/a \"b\"\\c\n"), "\"/tmp/a \\\"b\\\"\\\\c\\n\"");
}

}  // namespace
}  // namespace avelin::shell
