/*
 * Checks blob references, the storing of files and the recoding of images against a real account
 * folder from TestContext. Expected names are computed from the content with digits_of,
 * independently of the code that stores files. Events and log lines wait in the context's queue
 * until take() empties it, so a test that looks for a line calls take() first wherever earlier
 * steps could have left one. The image tests make their pictures in memory, store them as blobs
 * and probe the resulting file on disk.
 */
#include "blob/blob.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "blake3/blake3.hpp"
#include "image/image.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing::TestContext;

Bytes bytes_of(std::string_view s) {
  // Copies the characters without a closing zero byte, so that the lengths match the files.
  return Bytes(s.begin(), s.end());
}

void write(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

Bytes read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened gives no bytes, so a comparison with real content fails instead
  // of the helper.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string digits_of(std::string_view content) {
  // The same 31 digits that storing uses, but hashed in one call instead of chunk by chunk.
  return blake3::to_hex(blake3::hash(content)).substr(0, 31);
}

// Names of the NewBlobFile events emitted since the last call, and log lines by kind.
struct Seen {
  std::vector<std::string> new_blobs;
  std::vector<std::string> lines;  // "I: ", "W: ", "E: " in front
  // Looks for a part of a line, so a test can leave out the variable rest; with the "E: " in front
  // it also pins the kind.
  bool has_line(std::string_view s) const {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

// Removes all waiting events, including kinds it does not record. Calling it without using the
// result clears the queue.
Seen take(TestContext& t) {
  Seen out;
  while (auto e = t.emitter->try_recv()) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, event::NewBlobFile>) out.new_blobs.push_back(k.file);
          if constexpr (std::is_same_v<K, event::Info>) out.lines.push_back("I: " + k.msg);
          if constexpr (std::is_same_v<K, event::Warning>) out.lines.push_back("W: " + k.msg);
          if constexpr (std::is_same_v<K, event::Error>) out.lines.push_back("E: " + k.msg);
        },
        e->typ);
  }
  return out;
}

std::vector<std::string> dir_names(const fs::path& dir) {
  std::vector<std::string> out;
  // A folder lists its entries in no fixed order; sorting makes the result comparable.
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// --- references -------------------------------------------------------------------------

TEST(BlobRefs, AcceptableNames) {
  // Dots are refused only as the whole names "." and "..", so "...x" and ".hidden" pass.
  for (const char* good : {"a.png", "x", "...x", "a b.txt", ".hidden"})
    EXPECT_TRUE(is_acceptable_blob_name(good)) << good;
  // These are strings with a length, not C strings: "a\0b" has to arrive with all three bytes, or
  // it would be tested as the good name "a".
  for (std::string bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)})
    EXPECT_FALSE(is_acceptable_blob_name(bad)) << bad;
}

TEST(BlobRefs, FromNameKeepsTheLastPieceAndRefusesBadNames) {
  TestContext t(false);
  // The folder part of a prefixed reference is ignored, but the bare "a/b" below is an error. For
  // "$BLOBDIR/x/.." the last piece is "..", which is refused like any other bad name.
  EXPECT_EQ(BlobObject::from_name(*t, "$BLOBDIR/a/b.png")->as_name(), "$BLOBDIR/b.png");
  EXPECT_EQ(BlobObject::from_name(*t, "x.txt")->as_name(), "$BLOBDIR/x.txt");
  EXPECT_EQ(BlobObject::from_name(*t, "$BLOBDIR/x.txt")->to_abs_path(), t->get_blobdir() / "x.txt");
  for (const char* bad : {"a\\b.png", "a/b", "$BLOBDIR/", "$BLOBDIR/.", "$BLOBDIR/..",
                          "$BLOBDIR/x/..", "", ".", ".."}) {
    auto r = BlobObject::from_name(*t, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().to_string().starts_with("not an acceptable blob name: ")) << bad;
  }
}

TEST(BlobRefs, FromPathOnlyDirectlyInTheBlobFolder) {
  TestContext t(false);
  const fs::path dir = t->get_blobdir();
  EXPECT_EQ(blob_from_path(*t, dir / "a.png")->as_name(), "$BLOBDIR/a.png");
  EXPECT_EQ(blob_from_path(*t, dir / "." / "a.png")->as_name(), "$BLOBDIR/a.png");
  // The cases separate three failures. A path that leaves the folder gives "wrong blobdir" with
  // the path as it was passed; one inside it with no single usable name gives "bad blob name" with
  // the rest, which is empty for the folder itself; a byte that is not UTF-8 gives "wrong name"
  // without repeating it. The folder name with an added "x" shows that whole components are
  // compared, not leading characters.
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {.path = dir / "sub" / "a.png", .error = "bad blob name: sub/a.png"},
      {.path = dir, .error = "bad blob name: "},
      {.path = dir / "x" / "..", .error = "bad blob name: "},
      // Normalised before the test: these lie outside although they start with the folder.
      {.path = dir / ".." / "av.db", .error = "wrong blobdir: " + (dir / ".." / "av.db").string()},
      {.path = dir / "a" / ".." / ".." / "x",
       .error = "wrong blobdir: " + (dir / "a/../../x").string()},
      {.path = dir.parent_path() / "other",
       .error = "wrong blobdir: " + (dir.parent_path() / "other").string()},
      {.path = fs::path(dir.string() + "x") / "a",
       .error = "wrong blobdir: " + dir.string() + "x/a"},
      {.path = dir / "\xff.png", .error = "wrong name"},
  };
  for (const auto& c : cases) {
    auto r = blob_from_path(*t, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().to_string(), c.error) << c.path;
  }
}

TEST(BlobRefs, AbsPathsStayInsideTheFolder) {
  // The folder need not exist: the paths are resolved as text.
  const fs::path dir = "/acc/av.db-blobs";
  EXPECT_EQ(*resolve_blobdir_path(dir, "$BLOBDIR/x.txt"), dir / "x.txt");
  EXPECT_EQ(*resolve_blobdir_path(dir, "$BLOBDIR\\x.txt"), dir / "x.txt");
  EXPECT_EQ(*resolve_blobdir_path(dir, "$BLOBDIR/a/../x.txt"), dir / "x.txt");
  // Text that does not start with "$BLOBDIR" and a separator is an ordinary path and comes back
  // unchanged, even when the word appears later or runs on as in "$BLOBDIRx".
  EXPECT_EQ(*resolve_blobdir_path(dir, "/tmp/x"), fs::path("/tmp/x"));
  EXPECT_EQ(*resolve_blobdir_path(dir, "rel/$BLOBDIR/x"), fs::path("rel/$BLOBDIR/x"));
  EXPECT_EQ(*resolve_blobdir_path(dir, "$BLOBDIRx/y"), fs::path("$BLOBDIRx/y"));
  // Each of these names the folder itself or something above it. "$BLOBDIR/a/../../x" first goes
  // down one level and then up two, so it ends outside, whereas "a/../x.txt" above stays inside.
  for (const char* bad : {"$BLOBDIR", "$BLOBDIR/", "$BLOBDIR/.", "$BLOBDIR/..", "$BLOBDIR/../x",
                          "$BLOBDIR/a/../../x", "$BLOBDIR\\..\\x", "$BLOBDIR//../x"})
    EXPECT_FALSE(resolve_blobdir_path(dir, bad)) << bad;
}

// --- storing ----------------------------------------------------------------------------

TEST(BlobFiles, SanitizeFilename) {
  // The long names are measured in bytes against a limit of 255. 300 letters with ".pdf" keep 251
  // letters and the 4 bytes of the extension. 249 letters with "ééé.txt" have room for 251 bytes
  // before the extension, so exactly one two-byte "é" stays. The extension of 40 letters is over
  // 32 bytes with its dot and is therefore cut away with the rest. The byte 0x7f is kept, while
  // the tab and U+0085 are dropped.
  struct Case {
    std::string in, out;
  } cases[] = {
      {.in = "../../etc/passwd", .out = "passwd"},
      {.in = "dir\\sub\\x.txt", .out = "x.txt"},
      {.in = "a/b/", .out = "b"},
      {.in = "///", .out = "file"},
      {.in = "CON.txt", .out = "file"},
      {.in = "con", .out = "file"},
      {.in = "lPt9.tar.gz", .out = "file"},
      {.in = "com10.txt", .out = "com10.txt"},
      {.in = "console.txt", .out = "console.txt"},
      {.in = "name. . ..", .out = "name"},
      {.in = "a:b*c?d<e>f|g\"h.txt", .out = "abcdefgh.txt"},
      {.in = "tab\there\x7f\xc2\x85x", .out = "tabhere\x7fx"},
      {.in = "", .out = "file"},
      {.in = "...", .out = "file"},
      {.in = ".bashrc", .out = "file.bashrc"},
      {.in = "Äpfel.TXT", .out = "Äpfel.TXT"},
      {.in = std::string(300, 'a'), .out = std::string(255, 'a')},
      {.in = std::string(254, 'a') + "é", .out = std::string(254, 'a')},
      {.in = std::string(300, 'a') + ".pdf", .out = std::string(251, 'a') + ".pdf"},
      {.in = std::string(249, 'a') + "ééé.txt", .out = std::string(249, 'a') + "é.txt"},
      {.in = std::string(300, 'a') + "." + std::string(40, 'b'), .out = std::string(255, 'a')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_filename(c.in), c.out) << c.in;
}

TEST(BlobFiles, NamesComeFromContentAndExtension) {
  TestContext t;
  // All cases store the same bytes, so the digits are equal throughout and only the extension can
  // differ.
  const std::string d = digits_of("hello");
  // An extension of 32 bytes is kept and one of 33 is left out whole. The dot in "dir.d/file"
  // belongs to the folder, and the one in ".bashrc" starts the name, so neither gives an
  // extension.
  struct Case {
    std::string given, name;
  } cases[] = {
      {.given = "a.txt", .name = d + ".txt"},
      {.given = "b.txt", .name = d + ".txt"},
      {.given = "photo.JPG", .name = d + ".jpg"},
      {.given = "x.tar.gz", .name = d + ".gz"},
      {.given = "noext", .name = d},
      {.given = ".bashrc", .name = d},
      {.given = "..", .name = d},
      {.given = "dir.d/file", .name = d},
      {.given = "x." + std::string(32, 'e'), .name = d + "." + std::string(32, 'e')},
      {.given = "x." + std::string(33, 'e'), .name = d},
      {.given = "ends.", .name = d + ".file"},
      {.given = "x.ÄB", .name = d + ".äb"},
      {.given = "x.c:n", .name = d + ".cn"},
  };
  // Clears what setting up the context may have queued; the loop expects exactly one new blob per
  // case.
  take(t);
  for (const auto& c : cases) {
    auto blob = BlobObject::create_and_deduplicate_from_bytes(*t, bytes_of("hello"), c.given);
    ASSERT_TRUE(blob) << c.given << ": " << blob.error().to_string();
    EXPECT_EQ(blob->as_name(), "$BLOBDIR/" + c.name) << c.given;
    EXPECT_EQ(read(blob->to_abs_path()), bytes_of("hello"));
    // The event comes for every store, even when the file existed already, as with "b.txt" after
    // "a.txt".
    EXPECT_EQ(take(t).new_blobs, std::vector<std::string>{"$BLOBDIR/" + c.name});
  }
  // Equal content under the same name is one file; no temporary file is left over.
  for (const auto& n : dir_names(t->get_blobdir()))
    EXPECT_FALSE(n.starts_with("tmp-")) << n;
  // Two cases were stored under this name, and it still holds "hello" once, not twice.
  EXPECT_EQ(fs::file_size(t->get_blobdir() / (d + ".txt")), 5u);
  EXPECT_EQ(d.size(), 31u);
}

TEST(BlobFiles, FilesOutsideAreCopiedFilesInsideAreMoved) {
  TestContext t;
  const fs::path outside = t.dir.path() / "report.pdf";
  write(outside, "pdf bytes");
  // The source lies beside the account, so it has to be still there afterwards.
  auto a = BlobObject::create_and_deduplicate(*t, outside, "report.pdf");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(a->as_name(), "$BLOBDIR/" + digits_of("pdf bytes") + ".pdf");
  EXPECT_TRUE(take(t).has_line("Source file not in blobdir. Copying instead of moving"));

  const fs::path inside = t->get_blobdir() / "upload.bin";
  write(inside, "inner");
  // The same call on a file inside the blob folder: it gets its content name by a rename, and the
  // name "upload.bin" is gone.
  auto b = BlobObject::create_and_deduplicate(*t, inside, "upload.bin");
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(read(b->to_abs_path()), bytes_of("inner"));
  // take() above removed the line from the first store, so a hit here could come only from the
  // second one.
  EXPECT_FALSE(take(t).has_line("Source file not in blobdir"));
}

TEST(BlobFiles, PathsThatOnlyLookInsideAreCopied) {
  TestContext t;
  const fs::path dir = t->get_blobdir();
  // One level above the blob folder, where a file of the account itself could lie; a move would
  // take it away from its owner.
  const fs::path victim = t.dir.path() / "acc" / "keep.txt";
  write(victim, "precious");
  // Starts with the blob folder's components, but names a file beside it.
  auto a = BlobObject::create_and_deduplicate(*t, dir / ".." / "keep.txt", "keep.txt");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(read(victim), bytes_of("precious"));
  // A link in the blob folder to a file elsewhere: the file stays where it is.
  fs::create_symlink(victim, dir / "link.txt");
  // The link is resolved before the decision, so its target counts as outside. The blob becomes a
  // file with a copy of the content, not a renamed link.
  auto b = BlobObject::create_and_deduplicate(*t, dir / "link.txt", "link.txt");
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(read(victim), bytes_of("precious"));
  EXPECT_EQ(read(b->to_abs_path()), bytes_of("precious"));
}

TEST(BlobFiles, StoringErrors) {
  TestContext t;
  // The copy is tried twice, the second time after ensuring the blob folder, and the error of the
  // second try is the one returned.
  auto missing = BlobObject::create_and_deduplicate(*t, t.dir.path() / "nope", "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("Copying new blobfile failed: "))
      << missing.error().to_string();
  // A folder inside the blob folder cannot be hashed.
  fs::create_directory(t->get_blobdir() / "sub");
  // The folder counts as inside, so nothing is copied. It can be opened for reading, and the first
  // read of the hash fails.
  auto dir = BlobObject::create_and_deduplicate(*t, t->get_blobdir() / "sub", "sub");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().to_string().starts_with("update_reader")) << dir.error().to_string();
}

TEST(BlobFiles, MissingBlobFolderIsCreated) {
  TestContext t;
  // Without the folder the first temporary file cannot be created; the store then makes the folder
  // and tries once more.
  fs::remove_all(t->get_blobdir());
  auto blob = BlobObject::create_and_deduplicate_from_bytes(*t, bytes_of("x"), "x.txt");
  ASSERT_TRUE(blob) << blob.error().to_string();
  EXPECT_EQ(read(blob->to_abs_path()), bytes_of("x"));
}

TEST(BlobFiles, ListsRegularFilesOnly) {
  TestContext t;
  const fs::path dir = t->get_blobdir();
  write(dir / "a.txt", "a");
  write(dir / "b.txt", "b");
  fs::create_directory(dir / "sub");
  // The link points to a regular file that is listed itself; following it would give the same
  // content twice.
  fs::create_symlink(dir / "a.txt", dir / "link");
  take(t);
  auto files = BlobDirContents::list(*t);
  ASSERT_TRUE(files);
  // The listing has the order of the folder, which is not fixed.
  std::sort(files->begin(), files->end());
  EXPECT_EQ(*files, (std::vector<fs::path>{dir / "a.txt", dir / "b.txt"}));
  auto seen = take(t);
  EXPECT_TRUE(seen.has_line("Export: Found blob dir entry " + (dir / "sub").string() +
                            " that is not a file, ignoring."));
  EXPECT_TRUE(seen.has_line("Export: Found blob dir entry " + (dir / "link").string()));
  fs::remove_all(dir);
  // A missing folder is an error, not an empty list, so a caller can tell it from an account
  // without blobs.
  EXPECT_FALSE(BlobDirContents::list(*t));
}

// --- images -----------------------------------------------------------------------------

Bytes encoded(uint32_t w, uint32_t h, std::vector<uint8_t> pixel, image::Format f) {
  // One pixel value fills the whole picture: three numbers for red, green and blue, four with
  // alpha.
  auto img = image::Image::filled(w, h, std::move(pixel));
  EXPECT_TRUE(img);
  auto b = img->encode(f);
  EXPECT_TRUE(b);
  // EXPECT does not stop a helper that returns a value, so a failed encoding is recorded and the
  // test goes on with no bytes.
  return b.value_or(Bytes{});
}

// A TIFF block with one Orientation entry (SHORT), little-endian.
Bytes exif_orientation(uint16_t value) {
  return {'I',
          'I',
          42,
          0,
          8,
          0,
          0,
          0,
          1,
          0,
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,
          uint8_t(value),
          uint8_t(value >> 8),
          0,
          0,
          0,
          0,
          0,
          0};
}

// The JPEG with an APP1 EXIF segment right after its start marker.
Bytes with_exif(const Bytes& jpg, const Bytes& tiff) {
  // The length of a JPEG segment counts its own two bytes and the six of "Exif\0\0", but not the
  // marker in front. With the 26 bytes of exif_orientation it is 34, written high byte first.
  size_t len = 2 + 6 + tiff.size();
  Bytes seg = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  Bytes out = jpg;
  // The start marker of a JPEG takes two bytes, and EXIF is expected directly behind it.
  out.insert(out.begin() + 2, seg.begin(), seg.end());
  return out;
}

struct Stored {
  BlobObject blob;
  Bytes original;
};

// Stores the bytes unchanged, so the blob serves as the starting point of a recode. A failed store
// is recorded here before the result is used.
Stored store(const Context& ctx, const Bytes& data, std::string_view name) {
  auto b = BlobObject::create_and_deduplicate_from_bytes(ctx, data, name);
  EXPECT_TRUE(b) << b.error().to_string();
  return {*b, data};
}

image::Info info(const BlobObject& b) {
  // Probes the stored file rather than the bytes in memory, so the test sees what a later reader
  // of the blob gets.
  auto i = image::probe(read(b.to_abs_path()));
  EXPECT_TRUE(i) << i.error().to_string();
  return i.value_or(image::Info{});
}

TEST(BlobImages, MessageImagesKeptOrRecoded) {
  TestContext t;
  const Bytes png = encoded(60, 40, {10, 200, 30}, image::Format::Png);
  const Bytes jpg = encoded(60, 40, {10, 200, 30}, image::Format::Jpeg);
  // Orientation 6 stands for a quarter turn, so the 60 by 40 picture has to come out as 40 by 60.
  const Bytes jpg_exif = with_exif(jpg, exif_orientation(6));
  // The side limit of 1280 is far above these pictures, so only EXIF or the byte limit can cause a
  // new blob. 500000 bytes leave the files alone and 50 force a recode. The PNG then gets by at
  // full size with the change to JPEG, while the JPEG is scaled to two thirds: 60 by 40 becomes 40
  // by 27, with 26.67 rounded up.
  struct Case {
    const char* what;
    Bytes data;
    const char* name;
    uint64_t max_bytes;
    bool new_blob;
    const char* ext;  // of the returned name and of the blob
    image::Format format;
    uint32_t w, h;
  } cases[] = {
      // Small enough and without EXIF: the file stays as it is, whatever its dimensions.
      {.what = "small png",
       .data = png,
       .name = "a.png",
       .max_bytes = 500000,
       .new_blob = false,
       .ext = "png",
       .format = image::Format::Png,
       .w = 60,
       .h = 40},
      {.what = "small jpeg",
       .data = jpg,
       .name = "a.jpg",
       .max_bytes = 500000,
       .new_blob = false,
       .ext = "jpg",
       .format = image::Format::Jpeg,
       .w = 60,
       .h = 40},
      // EXIF alone: re-encoded at full size, turned, without the EXIF block.
      {.what = "exif jpeg",
       .data = jpg_exif,
       .name = "a.jpg",
       .max_bytes = 500000,
       .new_blob = true,
       .ext = "jpg",
       .format = image::Format::Jpeg,
       .w = 40,
       .h = 60},
      // Over the byte limit: a PNG becomes a JPEG named .jpg; a JPEG stays a JPEG.
      {.what = "big png",
       .data = png,
       .name = "a.png",
       .max_bytes = 50,
       .new_blob = true,
       .ext = "jpg",
       .format = image::Format::Jpeg,
       .w = 60,
       .h = 40},
      {.what = "big jpeg",
       .data = jpg,
       .name = "a.jpg",
       .max_bytes = 50,
       .new_blob = true,
       .ext = "jpg",
       .format = image::Format::Jpeg,
       .w = 40,
       .h = 27},
  };
  for (auto& c : cases) {
    auto s = store(*t, c.data, c.name);
    // A copy, because recoding may make the object refer to another file; `s.blob` keeps the
    // original for the comparison.
    BlobObject blob = s.blob;
    Viewtype vt = Viewtype::Image;
    auto name = blob.recode_to_image_size(*t, std::string(c.name), vt, 1280, c.max_bytes, false);
    ASSERT_TRUE(name) << c.what << ": " << name.error().to_string();
    EXPECT_EQ(*name, std::string("a.") + c.ext) << c.what;
    EXPECT_EQ(vt, Viewtype::Image) << c.what;
    EXPECT_EQ(blob != s.blob, c.new_blob) << c.what;
    EXPECT_TRUE(blob.as_name().ends_with(std::string(".") + c.ext)) << c.what;
    EXPECT_TRUE(fs::exists(s.blob.to_abs_path())) << c.what;  // the original stays
    auto i = info(blob);
    EXPECT_EQ(i.format, c.format) << c.what;
    EXPECT_EQ(i.width, c.w) << c.what;
    EXPECT_EQ(i.height, c.h) << c.what;
    EXPECT_FALSE(i.exif) << c.what;
  }
}

TEST(BlobImages, NameDefaultsToTheBlobsOwn) {
  TestContext t;
  auto s = store(*t, encoded(30, 30, {1, 2, 3, 128}, image::Format::Png), "x.png");
  BlobObject blob = s.blob;
  Viewtype vt = Viewtype::Image;
  auto name = blob.recode_to_image_size(*t, std::nullopt, vt, 1280, 10, false);
  ASSERT_TRUE(name) << name.error().to_string();
  // Only the extension of the returned name changes. Its digits are still those of the PNG,
  // whereas the new blob is named after the JPEG's content, so the two names differ.
  EXPECT_EQ(*name, s.blob.as_name().substr(0, s.blob.as_name().size() - 3) + "jpg");
  EXPECT_TRUE(blob.as_name().ends_with(".jpg"));
}

TEST(BlobImages, ViewTypeDecisions) {
  TestContext t;
  // Has to be the value that the recoding code uses for stickers, or these cases would test
  // ordinary images.
  const Viewtype sticker = static_cast<Viewtype>(23);
  const Bytes png = encoded(40, 40, {1, 2, 3, 255}, image::Format::Png);
  // Fully transparent, so every corner is.
  const Bytes holed = encoded(40, 40, {0, 0, 0, 0}, image::Format::Png);
  // With a limit of 100 bytes the view type decides. A file returns before any recoding, and a
  // sticker with a transparent corner is kept whatever its size, while the opaque one loses its
  // type and is treated as an image. Text has no known image format and ends as a file.
  struct Case {
    const char* what;
    Bytes data;
    Viewtype in, out;
    bool same_file;
  } cases[] = {
      {.what = "file stays a file's bytes, shown as image",
       .data = png,
       .in = Viewtype::File,
       .out = Viewtype::Image,
       .same_file = true},
      {.what = "sticker with a transparent corner",
       .data = holed,
       .in = sticker,
       .out = sticker,
       .same_file = true},
      {.what = "opaque sticker becomes an image",
       .data = png,
       .in = sticker,
       .out = Viewtype::Image,
       .same_file = false},
      {.what = "not an image, no exif: a file",
       .data = bytes_of("plain text, no image"),
       .in = Viewtype::Image,
       .out = Viewtype::File,
       .same_file = true},
  };
  for (auto& c : cases) {
    auto s = store(*t, c.data, "s.png");
    BlobObject blob = s.blob;
    Viewtype vt = c.in;
    auto name = blob.recode_to_image_size(*t, std::string("s.png"), vt, 1280, 100, false);
    ASSERT_TRUE(name) << c.what << ": " << name.error().to_string();
    EXPECT_EQ(vt, c.out) << c.what;
    EXPECT_EQ(blob == s.blob, c.same_file) << c.what;
  }
  // The case with plain text has logged the same error already, so the queue is emptied before the
  // line is looked for.
  take(t);
  auto s = store(*t, bytes_of("garbage"), "g.png");
  Viewtype vt = Viewtype::Image;
  ASSERT_TRUE(s.blob.recode_to_image_size(*t, std::string("g.png"), vt, 1280, 100, false));
  EXPECT_TRUE(
      take(t).has_line("E: Cannot check/recode image, using original data: Unknown format."));
}

TEST(BlobImages, FailuresThatAreReturned) {
  TestContext t;
  // An avatar never falls back to a file.
  auto s = store(*t, bytes_of("garbage"), "g.png");
  Viewtype vt = Viewtype::Image;
  // The same bytes passed as a message image above; only the last argument, for an avatar, makes
  // the error come back.
  auto r = s.blob.recode_to_image_size(*t, std::nullopt, vt, 512, 60000, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Unknown format");
  // With readable EXIF the check's failure is returned as well.
  Bytes broken = with_exif(encoded(20, 20, {9, 9, 9}, image::Format::Jpeg), exif_orientation(1));
  // Cuts into the image data but keeps the front with the EXIF block. The file is thus still
  // recognised as a JPEG with readable EXIF and fails only when it is decoded, which the limit of
  // 10 bytes makes necessary.
  broken.resize(broken.size() / 2 + 40);
  auto b = store(*t, broken, "b.jpg");
  vt = Viewtype::Image;
  auto e = b.blob.recode_to_image_size(*t, std::nullopt, vt, 1280, 10, false);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().to_string().starts_with("image decode failure")) << e.error().to_string();
}

TEST(BlobImages, AvatarLimitsFollowMediaQuality) {
  TestContext t;
  // Wider than both avatar limits, so every case has to scale, and the longer side shows which
  // limit was used.
  const Bytes big = encoded(700, 300, {200, 10, 10}, image::Format::Png);
  struct Case {
    const char* quality;
    uint32_t side;
  } cases[] = {{.quality = nullptr, .side = 512},
               {.quality = "0", .side = 512},
               {.quality = "1", .side = 128},
               {.quality = "2", .side = 512}};
  for (const auto& c : cases) {
    // A null quality removes the setting, so the first case runs on the default.
    ASSERT_TRUE(t->set_config(Config::MediaQuality, c.quality
                                                        ? std::optional<std::string_view>(c.quality)
                                                        : std::nullopt));
    auto s = store(*t, big, "avatar.png");
    BlobObject blob = s.blob;
    ASSERT_TRUE(blob.recode_to_avatar_size(*t));
    auto i = info(blob);
    EXPECT_EQ(std::max(i.width, i.height), c.side) << (c.quality ? c.quality : "unset");
    // The name keeps its extension: the avatar stays a PNG below the byte limit.
    EXPECT_TRUE(blob.as_name().ends_with(".png")) << blob.as_name();
  }
}

TEST(BlobImages, AvatarThatCannotShrinkFails) {
  TestContext t;
  auto s = store(*t, encoded(64, 64, {1, 2, 3}, image::Format::Jpeg), "a.jpg");
  BlobObject blob = s.blob;
  Viewtype vt = Viewtype::Image;
  // No JPEG fits into 20 bytes, so scaling down cannot succeed however far it goes.
  auto r = blob.recode_to_image_size(*t, std::nullopt, vt, 512, 20, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Failed to scale image to below 20B.");
  // The object takes on a new blob only after a successful recode, so after the error it still
  // names the original.
  EXPECT_EQ(blob, s.blob);
}

}  // namespace
}  // namespace avelin
