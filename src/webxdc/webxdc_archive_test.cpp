// Archives written by three zip writers at test time: what both checks accept, what a
// read returns, and what damaged or oversized entries give.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "test_support/test_context.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"
#include "webxdc/webxdc_archive.hpp"

namespace avelin {
namespace {

using testing::ZipEntry;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string as_text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

enum class Writer { Python, Debian, Libzip };

// Writes the same entries with the chosen writer. `store` overrides the deflate flag of each
// entry, so whatever the caller set there is lost; the Debian writer is also given it as an
// argument.
void write(Writer w, const std::filesystem::path& p, const std::vector<ZipEntry>& e, bool store) {
  std::vector<ZipEntry> entries = e;
  for (auto& x : entries) x.deflate = !store;
  switch (w) {
    case Writer::Python: testing::write_zip_python(p, entries); break;
    case Writer::Debian: testing::write_zip_debian(p, entries, store); break;
    case Writer::Libzip: testing::write_zip_libzip(p, entries); break;
  }
}

TEST(WebxdcArchive, EveryWriterStoredOrDeflatedReadsBack) {
  testing::TestContext t;
  // Longer than the 65536-byte buffer of read_rest, so the content has to be joined from at least
  // four reads.
  const std::string big(200000, 'x');
  for (Writer w : {Writer::Python, Writer::Debian, Writer::Libzip}) {
    for (bool store : {true, false}) {
      SCOPED_TRACE(std::to_string(int(w)) + (store ? " stored" : " deflate"));
      // The name holds writer and method, for example "app0s.xdc" and "app0d.xdc", so that none of
      // the six archives overwrites another.
      auto p = t.dir.path() / ("app" + std::to_string(int(w)) + (store ? "s" : "d") + ".xdc");
      write(w, p, {{"index.html", "<p>hi</p>"}, {"js/big.js", big}}, store);
      ASSERT_TRUE(check_webxdc_archive(*t, p));
      EXPECT_TRUE(check_webxdc_attachment(*t, "app.xdc", file_bytes(p)));
      auto a = WebxdcArchive::open_file(p);
      ASSERT_TRUE(a) << a.error().to_string();
      EXPECT_EQ(as_text(*read_archive_entry(*a, "index.html")), "<p>hi</p>");
      EXPECT_EQ(as_text(*read_archive_entry(*a, "js/big.js")), big);
      // The archive layer compares names as stored and strips no slash; dropping one leading "/"
      // is left to open_webxdc_blob.
      auto none = read_archive_entry(*a, "/index.html");
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error().to_string(), "no entry found for /index.html");
    }
  }
}

TEST(WebxdcArchive, OnlyTheExactRootNameCounts) {
  testing::TestContext t;
  struct Case {
    std::vector<ZipEntry> entries;
    bool ok;
  };
  // Covers a subfolder, upper case, a "./" prefix and near misses. The last case has a nested
  // index.html in front of the root one, so a check that looked only at the first entry would fail
  // it.
  const std::vector<Case> cases = {
      {{{"app/index.html", "x"}}, false},
      {{{"INDEX.HTML", "x"}}, false},
      {{{"./index.html", "x"}}, false},
      {{{"index.htm", "x"}, {"Index.html", "x"}}, false},
      {{{"app/index.html", "x"}, {"index.html", "y"}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto p = t.dir.path() / ("root" + std::to_string(++n) + ".xdc");
    testing::write_zip_python(p, c.entries);
    // Drops what earlier steps logged, so the events looked at below come from this case alone.
    t.take_events();
    auto r = check_webxdc_archive(*t, p);
    EXPECT_EQ(bool(r), c.ok) << c.entries[0].name;
    EXPECT_EQ(check_webxdc_attachment(*t, "x.xdc", file_bytes(p)), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().to_string(), p.string() + " is not a valid webxdc file");
      // Taken once after both checks have run, so it holds the warning for the path as well as the
      // message for the attachment name.
      auto ev = t.take_events();
      EXPECT_TRUE(testing::has_event_ending(ev, p.string() + " misses index.html"));
      EXPECT_TRUE(testing::has_event_ending(ev, "x.xdc misses index.html"));
    }
  }
}

TEST(WebxdcArchive, TwoIndexEntriesServeTheFirst) {
  testing::TestContext t;
  auto p = t.dir.path() / "dup.xdc";
  // Both entries have the same name and differ only in content, so the text read back shows which
  // one was chosen.
  testing::write_zip_python(p, {{"index.html", "first"}, {"index.html", "second"}});
  ASSERT_TRUE(check_webxdc_archive(*t, p));
  auto a = WebxdcArchive::open_file(p);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(as_text(*read_archive_entry(*a, "index.html")), "first");
  // The same archive from memory must choose the same entry, as both ways of opening build the
  // name list with the same code.
  auto m = WebxdcArchive::open_bytes(file_bytes(p));
  ASSERT_TRUE(m);
  EXPECT_EQ(as_text(*read_archive_entry(*m, "index.html")), "first");
}

TEST(WebxdcArchive, ABadCrcIsRefusedOnReadNotOnOpen) {
  testing::TestContext t;
  auto p = t.dir.path() / "crc.xdc";
  const std::string body = "<p>ABCDEFGHIJKLMNOPQRSTUVWXYZ</p>";
  // The entry is stored, not deflated, so that its text appears as it is in the file and can be
  // found and changed there.
  testing::write_zip_python(p, {{"index.html", body, false}});
  auto bytes = file_bytes(p);
  auto at = std::search(bytes.begin(), bytes.end(), body.begin(), body.end());
  ASSERT_NE(at, bytes.end());
  // Index 5 is the "C" of "<p>ABC". The length stays the same, so the headers still fit and only
  // the checksum disagrees with the data.
  at[5] = 'Q';  // stored data changed, the CRC in the headers not
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The check passes because it does not unpack the entry; the damage shows up only when the
  // content is read.
  ASSERT_TRUE(check_webxdc_archive(*t, p));
  auto a = WebxdcArchive::open_file(p);
  ASSERT_TRUE(a);
  auto r = read_archive_entry(*a, "index.html");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("CRC"), std::string::npos) << r.error().to_string();
}

TEST(WebxdcArchive, AnEntryThatUnpacksBeyondTheCapIsRefused) {
  testing::TestContext t;
  auto p = t.dir.path() / "bomb.xdc";
  // Deflate packs this into some 65 kB.
  testing::write_zip_python(
      p, {{"index.html", "x"}, {"bomb.bin", std::string(kWebxdcMaxEntrySize + 1, '\0')}});
  EXPECT_LT(std::filesystem::file_size(p), 1024u * 1024);
  auto a = WebxdcArchive::open_file(p);
  ASSERT_TRUE(a);
  // The listing tells the true size here, 67108865 bytes, so open_archive_entry refuses the entry
  // before anything is unpacked.
  auto r = read_archive_entry(*a, "bomb.bin");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("larger than"), std::string::npos);
  // The cap applies to each entry on its own, so a refused one leaves the rest of the archive
  // readable.
  EXPECT_TRUE(read_archive_entry(*a, "index.html"));
}

// The listing may understate an entry: the bytes unpacked count, not the size it claims.
TEST(WebxdcArchive, AnEntryWhoseListingUnderstatesItsSizeIsRefused) {
  testing::TestContext t;
  auto p = t.dir.path() / "liar.xdc";
  testing::write_zip_python(
      p, {{"index.html", "x"}, {"bomb.bin", std::string(kWebxdcMaxEntrySize + 1, '\0')}});
  auto bytes = file_bytes(p);
  // Both the local header and the central directory claim 1,000 bytes.
  const std::string name = "bomb.bin";
  // Finds headers that start with `signature` and carry the name at offset `name_at`, overwrites
  // their four size bytes at `size_at`, and returns how many it changed. The loop bound keeps the
  // name comparison inside the buffer, and since the size lies before the name in both headers,
  // the writes stay inside as well.
  auto claim = [&](std::string_view signature, size_t name_at, size_t size_at) {
    int patched = 0;
    for (size_t i = 0; i + name_at + name.size() <= bytes.size(); ++i)
      if (std::equal(signature.begin(), signature.end(), bytes.begin() + i) &&
          std::equal(name.begin(), name.end(), bytes.begin() + i + name_at)) {
        const uint32_t v = 1000;
        // Zip headers are little-endian, so 1000 (0x3E8) is written as E8 03 00 00.
        for (int k = 0; k < 4; ++k) bytes[i + size_at + k] = uint8_t(v >> (8 * k));
        ++patched;
      }
    return patched;
  };
  // Exactly one match is required: with none the archive would still tell the truth and the test
  // would prove nothing about the count of unpacked bytes.
  ASSERT_EQ(claim(std::string_view("PK\3\4", 4), 30, 22), 1);
  ASSERT_EQ(claim(std::string_view("PK\1\2", 4), 46, 24), 1);
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto a = WebxdcArchive::open_file(p);
  ASSERT_TRUE(a);
  // The claimed 1000 bytes pass the check on opening, so the refusal has to come from the running
  // total in WebxdcEntryReader::read.
  auto r = read_archive_entry(*a, "bomb.bin");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("larger than"), std::string::npos) << r.error().to_string();
}

TEST(WebxdcArchive, NoZipAndMissingFiles) {
  testing::TestContext t;
  auto p = t.dir.path() / "game.xdc";
  // The file exists and can be read, so the probe in open_file succeeds and libzip is what rejects
  // it.
  std::ofstream(p) << "not a zip";
  auto r = check_webxdc_archive(*t, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), p.string() + " is not a valid webxdc file");
  EXPECT_TRUE(testing::has_event_ending(t.take_events(), p.string() + " cannot be opened as zip-file"));
  // Not opened at all: the I/O error, no warning.
  auto gone = check_webxdc_archive(*t, t.dir.path() / "gone.xdc");
  ASSERT_FALSE(gone);
  // A missing file keeps its own I/O error and is not turned into the verdict on its content.
  EXPECT_EQ(gone.error().to_string().find(" is not a valid webxdc file"), std::string::npos);
  // Received: only names ending in "xdc" (case counts) are tried.
  const std::vector<uint8_t> junk = {'x'};
  t.take_events();
  EXPECT_FALSE(check_webxdc_attachment(*t, "app.XDC", junk));
  // The absence of the zip message shows that the name was refused before the bytes were tried.
  EXPECT_FALSE(testing::has_event_ending(t.take_events(), "app.XDC cannot be opened as zip-file"));
  // No dot is needed before "xdc", so this name gets as far as the zip check and fails there.
  EXPECT_FALSE(check_webxdc_attachment(*t, "appxdc", junk));
  EXPECT_TRUE(testing::has_event_ending(t.take_events(), "appxdc cannot be opened as zip-file"));
}

}  // namespace
}  // namespace avelin
