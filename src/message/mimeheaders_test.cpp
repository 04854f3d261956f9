/*
 * Checks the brotli helpers alone, against the command line tool, and through reads of real rows.
 * The row tests write the headers and flag directly with SQL, read them through get_mime_headers,
 * and then look at the flag or the logged events to see whether the row was converted.
 */
#include "message/mimeheaders.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "message/message_test_util.hpp"

namespace avelin {
namespace {

using testing::MsgFixture;

std::vector<uint8_t> header_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// The fixed seed gives the same bytes on each run. The index stays within 0 to 9, the ten
// characters of the literal, so its closing zero byte is not picked.
std::vector<uint8_t> noisy(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<uint8_t>("abcdefgh \n"[rng() % 10]);
  return v;
}

TEST(MimeHeaders, CompressRoundTrips) {
  EXPECT_TRUE(buf_compress({})->empty());
  EXPECT_TRUE(buf_uncompress({})->empty());
  // Either side of the quality switch.
  for (size_t n : {size_t{10}, size_t{1'000'000}, size_t{1'000'001}}) {
    auto in = noisy(n);
    auto c = buf_compress(in);
    ASSERT_TRUE(c);
    // The 16 bytes of slack are for the 10-byte input, where the stream's own framing can outweigh
    // the saving.
    EXPECT_LT(c->size(), in.size() + 16);
    EXPECT_EQ(*buf_uncompress(*c), in) << n;
  }
  auto bad = buf_uncompress(header_bytes("not brotli at all"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Invalid Data");
  auto full = *buf_compress(header_bytes("Subject: hi\r\n\r\nbody"));
  // Without its last byte the stream is incomplete: the decoder asks for more input, which counts
  // as a failure.
  full.pop_back();
  EXPECT_FALSE(buf_uncompress(full));
}

TEST(MimeHeaders, StoredFormReadableByTheBrotliTool) {
  testing::TempDir dir;
  std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(5000, 'x');
  auto c = *buf_compress(header_bytes(text));
  auto file = dir.path() / "m.br";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the tool opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.data()), c.size());
  std::string cmd = "brotli -d -c " + file.string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  // A zero status shows that the tool ran and accepted the stream; the test needs `brotli` on the
  // path.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, text);
}

TEST(MimeHeaders, ReadingAndConvertingRows) {
  MsgFixture f;
  auto row = [&](std::string_view set) {
    MsgId id = f.add_msg("m@x");
    f.exec(std::string("UPDATE msgs SET ") + std::string(set) + " WHERE id=?", {id});
    return id;
  };
  auto compressed_flag = [&](MsgId id) {
    return *f.sql.query_value<int64_t>("SELECT mime_compressed FROM msgs WHERE id=?", {id});
  };

  MsgId old = row("mime_headers='0123456789', mime_compressed=0");
  EXPECT_EQ(*get_mime_headers(*f.t, old), header_bytes("0123456789"));
  EXPECT_EQ(compressed_flag(old), 1);
  auto stored =
      *f.sql.query_value<std::vector<uint8_t>>("SELECT mime_headers FROM msgs WHERE id=?", {old});
  EXPECT_EQ(*buf_uncompress(*stored), header_bytes("0123456789"));
  // The second read finds the flag set and takes the unpacking branch, with the same result.
  EXPECT_EQ(*get_mime_headers(*f.t, old), header_bytes("0123456789"));

  for (auto set : {"mime_headers=NULL, mime_compressed=0", "mime_headers='', mime_compressed=0"}) {
    MsgId id = row(set);
    EXPECT_TRUE(get_mime_headers(*f.t, id)->empty()) << set;
    // The UPDATE skips NULL and '', so the flag stays 0.
    EXPECT_EQ(compressed_flag(id), 0) << set;
  }
  EXPECT_TRUE(get_mime_headers(*f.t, row("mime_headers=X'', mime_compressed=1"))->empty());
  EXPECT_FALSE(get_mime_headers(*f.t, row("mime_headers=X'0102FF', mime_compressed=1")));
  // A flag that is not an integer fails the read, although the header text itself is fine.
  EXPECT_FALSE(get_mime_headers(*f.t, row("mime_headers='x', mime_compressed='yes'")));
  EXPECT_FALSE(get_mime_headers(*f.t, MsgId(999)));
  // An id such as 9 is refused before the query, while 999 above is a valid id without a row.
  EXPECT_EQ(get_mime_headers(*f.t, MsgId(9)).error().to_string(), "Invalid MsgId 9");
}

TEST(MimeHeaders, FailedConversionStillReads) {
  MsgFixture f;
  MsgId id = f.add_msg("m@x");
  f.exec("UPDATE msgs SET mime_headers='plain text', mime_compressed=0 WHERE id=?", {id});
  // Created after the row is set up, since the trigger would abort that UPDATE as well.
  f.exec(
      "CREATE TRIGGER no_update BEFORE UPDATE OF mime_headers ON msgs "
      "BEGIN SELECT RAISE(ABORT, 'read only'); END");
  f.events();
  EXPECT_EQ(*get_mime_headers(*f.t, id), header_bytes("plain text"));
  auto ev = f.events();
  // One failure gives two warnings: first from inside the write callback, then from the check of
  // its result.
  EXPECT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev.size() == 2 &&
              ev[0].find("get_mime_headers: UPDATE failed: ") != std::string::npos);
  EXPECT_TRUE(ev.size() == 2 &&
              ev[1].find("get_mime_headers: failed to update mime_headers: ") != std::string::npos);
}

}  // namespace
}  // namespace avelin
