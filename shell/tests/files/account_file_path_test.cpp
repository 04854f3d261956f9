/*
 * Checks, on tables of strings and byte heads, how a URL path becomes a file path and how a file
 * gets its content type. A path is decoded into a request first, and the request is then matched
 * against a list of blob folders; a refusal can come from either step. The type is read from the
 * first bytes and the name, mapped to the type that is served, and sent with a fixed set of
 * headers. The paths are compared as text, so none of the account folders has to exist on disk.
 */
#include <gtest/gtest.h>

#include <array>

#include "files/account_files.hpp"
#include "files/blob_path.hpp"
#include "files/content_type.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;

// The order counts: an empty account name resolves to the first entry, so `//pack/s.webp` is
// expected under 1111-aaaa. Sticker packs are looked for in `stickers`, beside the blob folder and
// not inside it.
const std::vector<fs::path> kBlobDirs = {
    "/data/accounts/1111-aaaa/av.db-blobs",
    "/data/accounts/2222-bbbb/av.db-blobs",
};

// A row sets either `file` or `error`. With `file` null the loop dereferences `error`, so a row
// must not leave out both.
struct PathCase {
  AccountFileKind kind;
  const char* path;
  // Either the served file or the refusal.
  const char* file = nullptr;
  std::optional<AccountFileError> error = std::nullopt;
  const char* text = nullptr;  // the refusal's text, when it matters
};

constexpr auto B = AccountFileKind::Blob;
constexpr auto S = AccountFileKind::Sticker;

// The path is split at its raw slashes before the pieces are decoded, and the last component of
// the decoded name is kept. So `a%2Fb.png` is one piece that decodes to `a/b.png` and yields
// `b.png`, while `pic.png/extra/pieces` yields `pic.png` with the rest ignored. Backslashes
// separate as well: `C%3A%5Cwin%5Cx.exe` ends as `x.exe`. A plus sign stays a plus, and a percent
// sign without two hex digits stays as it is.
TEST(AccountFilePaths, AsATable) {
  const PathCase cases[] = {
      {B, "/2222-bbbb/pic.png", "/data/accounts/2222-bbbb/av.db-blobs/pic.png"},
      {B, "/2222-bbbb/pic.png/extra/pieces", "/data/accounts/2222-bbbb/av.db-blobs/pic.png"},
      {B, "/2222-bbbb/a%2Fb.png", "/data/accounts/2222-bbbb/av.db-blobs/b.png"},
      {B, "/2222-bbbb/a%5Cb.png", "/data/accounts/2222-bbbb/av.db-blobs/b.png"},
      {B, "/2222-bbbb/..%2F..%2Fx", "/data/accounts/2222-bbbb/av.db-blobs/x"},
      {B, "/2222-bbbb/C%3A%5Cwin%5Cx.exe", "/data/accounts/2222-bbbb/av.db-blobs/x.exe"},
      {B, "/2222-bbbb/%41.png", "/data/accounts/2222-bbbb/av.db-blobs/A.png"},
      {B, "/2222-bbbb/a+b.png", "/data/accounts/2222-bbbb/av.db-blobs/a+b.png"},
      {B, "/2222-bbbb/100%.png", "/data/accounts/2222-bbbb/av.db-blobs/100%.png"},
      {B, "/2222-bbbb/%2E%2E", nullptr, AccountFileError::InvalidFileName, "invalid file name .."},
      {B, "/2222-bbbb/..", nullptr, AccountFileError::InvalidFileName, "invalid file name .."},
      {B, "/2222-bbbb/", nullptr, AccountFileError::InvalidFileName, "invalid file name "},
      {B, "/2222-bbbb/%FF", nullptr, AccountFileError::InvalidUtf8},
      {B, "/2222-bbbb/a%00.png", nullptr, AccountFileError::InvalidFileName},
      {B, "/2222-bbbb", nullptr, AccountFileError::TooFewPieces, "failed to parse requested url"},
      {B, "/", nullptr, AccountFileError::TooFewPieces},
      {B, "", nullptr, AccountFileError::TooFewPieces},
      {B, "/nobody/pic.png", nullptr, AccountFileError::AccountNotFound, "account not found"},
      // The empty account folder matches the first account, and no component equals "".
      {B, "//pic.png", nullptr, AccountFileError::OutsideFolder},
      {S, "/1111-aaaa/pack/s.webp", "/data/accounts/1111-aaaa/stickers/pack/s.webp"},
      {S, "/1111-aaaa/my%20pack/s%2Fx.webp", "/data/accounts/1111-aaaa/stickers/my pack/x.webp"},
      {S, "//pack/s.webp", "/data/accounts/1111-aaaa/stickers/pack/s.webp"},
      {S, "/1111-aaaa/pack", nullptr, AccountFileError::TooFewPieces},
      {S, "/1111-aaaa/%2E%2E/s.webp", nullptr, AccountFileError::InvalidPack, "invalid pack folder .."},
      {S, "/1111-aaaa/../..", nullptr, AccountFileError::InvalidPack, "invalid pack folder .."},
      {S, "/1111-aaaa/pack/..", nullptr, AccountFileError::InvalidFileName, "invalid file name .."},
      {S, "/1111-aaaa/pack/%FF", nullptr, AccountFileError::InvalidUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto req = decode_account_file_path(c.kind, c.path);
    // The search runs only on a decoded request. A decoding error is wrapped in the same result
    // type, so the checks below need not know which step refused.
    Result<fs::path> file = req ? find_account_file(kBlobDirs, *req) : Result<fs::path>(std::unexpected(req.error()));
    if (c.file) {
      // A failed ASSERT leaves the whole test, so the rows after it do not run; the trace names
      // the path that stopped it.
      ASSERT_TRUE(file) << file.error().to_string();
      // Normalising works on the text alone and drops `.` and `..` parts, so the result may be
      // spelled with them and still match.
      EXPECT_EQ(file->lexically_normal(), fs::path(c.file));
      continue;
    }
    ASSERT_FALSE(file) << file->native();
    EXPECT_TRUE(file.error().is(*c.error)) << file.error().to_string();
    if (c.text) {
      EXPECT_EQ(file.error().to_string(), c.text);
    }
  }
}

// Both folders belong to an account called `same`. The answer is an index into the list as given,
// so `/b` wins at 0 although `/a` sorts before it.
TEST(AccountFilePaths, FirstAccountInStoredOrderWins) {
  const std::vector<fs::path> dirs = {"/b/same/av.db-blobs", "/a/same/av.db-blobs"};
  EXPECT_EQ(match_account(dirs, "same"), 0u);
  EXPECT_EQ(match_account(dirs, "missing"), std::nullopt);
  // An empty name matches the first account, but an empty list has no first one, so there is no
  // index to return.
  EXPECT_EQ(match_account({}, ""), std::nullopt);
}

// A plain literal becomes a string_view that ends at its first NUL. Heads with NUL bytes inside
// must therefore be passed as a string_view with an explicit length, as the media test does.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The exact ending `.svg` decides first, then a known byte signature, then the extension, and
// `application/octet-stream` is left for the rest. GIF bytes named `a.png` are thus `image/gif`,
// while `hello` in `a.txt` has no signature and goes by its name.
TEST(AccountFileTypes, ByteSignatureThenExtension) {
  const auto png = bytes("\x89PNG\r\n\x1a\n0000");
  const auto svg = bytes("<svg xmlns='http://www.w3.org/2000/svg'></svg>");
  struct C {
    std::vector<uint8_t> head;
    const char* name;
    const char* type;
  };
  const C cases[] = {
      {png, "noextension", "image/png"},
      {png, "x.svg", "image/svg+xml"},  // ".svg" never looks at the bytes
      {svg, "x.svg", "image/svg+xml"},
      {png, "x.SVG", "image/png"},      // only the exact ".svg"
      {bytes("hello"), "a.txt", "text/plain"},
      {bytes("hello"), "a.json", "application/json"},
      {bytes("hello"), "a", "application/octet-stream"},
      {bytes("hello"), "a.unknown", "application/octet-stream"},
      {bytes("GIF89a...."), "a.png", "image/gif"},
      {bytes("<!DOCTYPE html><p>"), "a.png", "text/html"},
      {bytes("<?xml version='1.0'?>"), "a.bin", "text/xml"},
      {bytes("#!/bin/sh\n"), "a.txt", "text/x-shellscript"},
      {bytes("hello"), "a.html", "text/html"},
      {bytes("hello"), "a.mjs", "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blob_content_type(c.head, c.name), c.type);
  }
}

// The names here have no extension, so a signature that is not recognised would show up as
// `application/octet-stream`.
TEST(AccountFileTypes, MediaSignatures) {
  // The literal is split after `\x18` because the `f` of `ftyp` is a hex digit and would be read
  // into the escape. The length 16 is 4 size bytes, 8 letters and 4 NULs.
  auto mp4 = bytes(std::string_view("\0\0\0\x18" "ftypmp42\0\0\0\0", 16));
  auto webm = bytes("\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81\x08\x42\x82\x84webm");
  EXPECT_EQ(blob_content_type(mp4, "video"), "video/mp4");
  EXPECT_EQ(blob_content_type(webm, "video"), "video/webm");
  EXPECT_EQ(blob_content_type(bytes(std::string_view("OggS\0\x02", 6)), "voice"), "audio/ogg");
  EXPECT_EQ(blob_content_type(bytes("ID3\x04"), "song"), "audio/mpeg");
  EXPECT_EQ(blob_content_type(bytes(std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16)), "s"), "image/webp");
  EXPECT_EQ(blob_content_type(bytes("\xff\xd8\xff\xe0"), "s"), "image/jpeg");
}

// Markup and script types are turned into `text/plain`. SVG keeps its type so that it can still be
// shown as an image, which leaves the headers below to restrain it when it is opened as a
// document.
TEST(AccountFileAnswers, ActiveTypesAreServedInert) {
  for (const char* t : {"text/html", "text/xml", "application/xml", "application/xhtml+xml", "text/javascript",
                        "application/javascript", "text/x-shellscript", "application/rss+xml"})
    EXPECT_EQ(served_content_type(t), "text/plain") << t;
  for (const char* t : {"image/svg+xml", "image/png", "video/mp4", "text/plain", "application/pdf"})
    EXPECT_EQ(served_content_type(t), t);

  const auto h = account_file_headers();
  // Compares names exactly, case included, and gives nullopt for an absent header, so a dropped
  // header fails the comparison.
  auto find = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : h)
      if (k == name) return v;
    return std::nullopt;
  };
  EXPECT_EQ(find("Content-Security-Policy"), "sandbox; default-src 'none'");
  // Without this a browser may guess a type from the bytes, which would work against the
  // `text/plain` answers above.
  EXPECT_EQ(find("X-Content-Type-Options"), "nosniff");
  // Only our own pages may read them, never any origin.
  EXPECT_EQ(find("Access-Control-Allow-Origin"), "korvel://localhost");
}

}  // namespace
}  // namespace avelin::shell
