/*
 * Tests the time texts, the small text helpers, message truncation, the smeared timestamp counter
 * and the blob file helpers. The text and counter tests call the functions directly with fixed
 * inputs, with a scoped TZ change where local time matters. The file tests share a fixture that
 * creates a fresh temporary folder and records warnings and deletion events through callbacks.
 * This lets them check both the result of a call and what it reported on the way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "context/smeared_timestamp.hpp"
#include "tools/file_helpers.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;

// Sets TZ for one test and puts the old value back.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The old value is copied before `setenv`, because the pointer from `getenv` may become
    // invalid when the environment changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // An unset variable and an empty one are different states, so an empty `old_` removes TZ again
  // instead of setting it to "". The final `tzset` makes the C library take up the restored zone.
  ~TimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimeTexts, TimestampInLocalTime) {
  {
    // The inner block ends this object before `east` is created, so the two changes of TZ do not
    // overlap and each one restores what it found.
    TimeZone utc("UTC0");
    EXPECT_EQ(timestamp_to_str(0), "1970.01.01 00:00:00");
    EXPECT_EQ(timestamp_to_str(1715954589), "2024.05.17 14:03:09");
    // The first second of year 1 checks that short years are padded to four digits.
    EXPECT_EQ(timestamp_to_str(-62135596800), "0001.01.01 00:00:00");
    EXPECT_EQ(timestamp_to_str(std::numeric_limits<int64_t>::max()), "??.??.?? ??:??:??");
    EXPECT_EQ(timestamp_to_str(std::numeric_limits<int64_t>::min()), "??.??.?? ??:??:??");
  }
  TimeZone east("XYZ-1");  // one hour east of UTC
  EXPECT_EQ(timestamp_to_str(0), "1970.01.01 01:00:00");
}

TEST(TimeTexts, DurationsAndElapsedTime) {
  struct Case {
    uint64_t s;
    const char* text;
  };
  // 90061 seconds are 25 * 3600 + 61, which shows that hours run past 24 instead of turning into
  // days.
  for (const Case& c : {Case{.s = 0, .text = "0h 0m 0s"}, Case{.s = 59, .text = "0h 0m 59s"},
                        Case{.s = 3725, .text = "1h 2m 5s"}, Case{.s = 90061, .text = "25h 1m 1s"}})
    EXPECT_EQ(format_duration_hms(c.s), c.text);

  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(time_elapsed_or_zero(now + std::chrono::hours(1)), std::chrono::nanoseconds(0));
  // Compared with "at least", since the clock moves on between reading `now` and the call.
  EXPECT_GE(time_elapsed_or_zero(now - std::chrono::seconds(5)), std::chrono::seconds(5));
}

TEST(SmallTexts, ColoursIdsAndHeaderName) {
  struct Case {
    uint32_t c;
    const char* text;
  };
  // 255 needs padding to six digits, while 0x1000000 needs seven and must not be cut to six.
  for (const Case& c :
       {Case{.c = 0, .text = "#000000"}, Case{.c = 255, .text = "#0000ff"},
        Case{.c = 8421504, .text = "#808080"}, Case{.c = 0xabcdef, .text = "#abcdef"},
        Case{.c = 0x1000000, .text = "#1000000"}, Case{.c = 0xffffffff, .text = "#ffffffff"}})
    EXPECT_EQ(color_int_to_hex_string(c.c), c.text);

  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id = create_random_id();
    // 18 bytes are 144 bits, and at 6 bits per character that is exactly 24 characters, so no '='
    // padding can appear.
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);

  EXPECT_TRUE(is_content_type_header("Content-Type"));
  EXPECT_FALSE(is_content_type_header("content-type"));
  EXPECT_FALSE(is_content_type_header("Content-Type "));
}

// Joins `n` copies with line feeds between them and none at the end, so 38 lines hold 37 line
// feeds.
std::string lines(int n, const std::string& line) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += line;
  }
  return out;
}

TEST(Truncation, LongTextsAreCutAtTheThirtyEighthLine) {
  // 38 lines (37 line feeds) stay whole.
  std::string fits = lines(38, "line");
  EXPECT_EQ(truncate_msg_text_with_notice(fits), std::make_pair(fits, false));

  // 39 lines: the kept part ends before the 38th line feed, back to the last line feed.
  auto [cut, was_cut] = truncate_msg_text_with_notice(lines(39, "one two"));
  EXPECT_TRUE(was_cut);
  // The first 37 lines stay whole. The 38th, "one two", is cut back to its last space, which
  // leaves "one " before the notice.
  EXPECT_EQ(cut, lines(37, "one two") + "\none [...]");

  // Lines of 100 characters are one visual line each, of 101 two.
  std::string full = lines(38, std::string(100, 'x'));
  EXPECT_EQ(truncate_msg_text_with_notice(full), std::make_pair(full, false));
  // 19 lines of two visual lines each make exactly 38 and still fit.
  EXPECT_EQ(truncate_msg_text_with_notice(lines(19, std::string(101, 'x'))).second, false);
  // 20 such lines make 40 visual lines. The limit falls at the end of the 19th, which has no
  // space, so the cut goes back to the line feed after the 18th.
  EXPECT_EQ(truncate_msg_text_with_notice(lines(20, std::string(101, 'x'))).first,
            lines(18, std::string(101, 'x')) + "\n[...]");

  // One line without spaces: visual lines of 100 characters.
  std::string wide(5000, 'x');
  // 38 visual lines of 100 characters are 3800, and with no space or line feed to go back to, the
  // cut stays there.
  EXPECT_EQ(truncate_msg_text_with_notice(wide).first, std::string(3800, 'x') + "[...]");
  // Characters, not bytes, are counted.
  std::string umlauts;
  for (int i = 0; i < 5000; ++i)
    umlauts += "ä";
  // The umlaut takes two bytes in UTF-8, so counting bytes would keep only half as many characters
  // and could split one.
  std::string want;
  for (int i = 0; i < 3800; ++i)
    want += "ä";
  EXPECT_EQ(truncate_msg_text_with_notice(umlauts).first, want + "[...]");

  // A bot's texts stay whole.
  EXPECT_EQ(truncate_msg_text(true, wide), std::make_pair(wide, false));
  EXPECT_TRUE(truncate_msg_text(false, wide).second);

  EXPECT_EQ(cut_at_word_boundary("a b\nc"), "a b\n");
  EXPECT_EQ(cut_at_word_boundary("a b c"), "a b ");
  EXPECT_EQ(cut_at_word_boundary("abc"), "abc");
  EXPECT_EQ(cut_at_word_boundary(""), "");
}

TEST(SmearedTimestamp, StrictlyIncreasesAndRunsAheadOnlyAsFarAsThatTakes) {
  const int64_t t = 1'700'000'000;
  SmearedTimestamp a;
  // The first value of a fresh counter is the clock's own time, and a second request in the same
  // second gets the next one.
  EXPECT_EQ(a.create(t), t);
  EXPECT_EQ(a.create(t), t + 1);
  EXPECT_EQ(a.current(t), t + 2);  // reading hands nothing out
  EXPECT_EQ(a.current(t), t + 2);

  // A burst within one second never repeats a value, however far ahead that takes it.
  SmearedTimestamp b;
  std::vector<int64_t> got;
  for (int i = 0; i < 200; ++i)
    got.push_back(b.create(t));
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(got[i], t + i);
  // The burst ended at t + 199, so a clock at t + 150 is still behind the counter.
  EXPECT_EQ(b.create(t + 150), t + 200);  // still ahead: the next value, not the clock
  // The clock moving past frees new values; an old counter never runs behind the clock.
  EXPECT_EQ(b.create(t + 1000), t + 1000);
  // A clock set back keeps the values rising.
  EXPECT_EQ(b.create(t - 3600), t + 1001);

  SmearedTimestamp c;
  // `create_n` returns the first value of a block. On a fresh counter five values cover t - 4 to
  // t, so the block ends at the clock and does not run into the future.
  EXPECT_EQ(c.create_n(t, 5), t - 4);  // the last five seconds are reused
  // The next block continues after t and covers t + 1 to t + 5, so the block of 40 begins at t +
  // 6.
  EXPECT_EQ(c.create_n(t, 5), t + 1);
  EXPECT_EQ(c.create_n(t, 40), t + 6);

  // Concurrent callers never get the same value.
  SmearedTimestamp d;
  std::vector<std::vector<int64_t>> per(4);
  std::vector<std::thread> threads;
  // Each thread appends to its own vector, and `per` is not resized while they run, so the counter
  // `d` is the only object they all change.
  for (auto& v : per)
    threads.emplace_back([&d, &v, t] {
      for (int i = 0; i < 7; ++i)
        v.push_back(d.create(t));
    });
  for (auto& th : threads)
    th.join();
  std::set<int64_t> all;
  for (auto& v : per)
    all.insert(v.begin(), v.end());
  // Four threads with seven values each give 28, and a repeated value would make the set smaller.
  EXPECT_EQ(all.size(), 28u);
}

class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "avelin-files-XXXXXX").string();
    // `mkdtemp` replaces the six X characters in the buffer itself, so it needs a writable string
    // and the real path is read from `tmpl` afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    env_.blobdir = root_ / "av.db-blobs";
    fs::create_directory(env_.blobdir);
    // The callbacks capture the fixture and append to its vectors, which lets a test compare the
    // exact texts and their number.
    env_.warn = [this](std::string_view text, const std::source_location&) {
      warnings_.emplace_back(text);
    };
    env_.deleted_blob_file = [this](std::string_view p) { deleted_.emplace_back(p); };
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  FileEnv env_;
  std::vector<std::string> warnings_;
  std::vector<std::string> deleted_;
};

TEST_F(FileHelpersTest, BlobReferencesResolveInsideTheBlobFolder) {
  EXPECT_EQ(*resolve_file_path(env_, "$BLOBDIR/x.txt"), env_.blobdir / "x.txt");
  // A backslash after the prefix works as a separator too.
  EXPECT_EQ(*resolve_file_path(env_, "$BLOBDIR\\x.txt"), env_.blobdir / "x.txt");
  // The prefix counts only at the very start and only with a separator behind it. Elsewhere, or as
  // part of a longer name, it is ordinary path text.
  EXPECT_EQ(*resolve_file_path(env_, "/tmp/$BLOBDIR/x"), fs::path("/tmp/$BLOBDIR/x"));
  EXPECT_EQ(*resolve_file_path(env_, "$BLOBDIRx/y"), fs::path("$BLOBDIRx/y"));
  // A reference never leads out of the blob folder, nor to the folder itself.
  for (const char* bad : {"$BLOBDIR/../av.db", "$BLOBDIR/a/../../x", "$BLOBDIR/", "$BLOBDIR"})
    EXPECT_FALSE(resolve_file_path(env_, bad)) << bad;
}

TEST_F(FileHelpersTest, ReadWriteAndSize) {
  // The zero byte and 0xff show that content is handled as raw bytes and not as text.
  const std::vector<uint8_t> bytes = {'h', 'i', 0, 0xff};
  ASSERT_TRUE(write_file(env_, "$BLOBDIR/x.txt", bytes));
  struct stat st {};
  ASSERT_EQ(::stat((env_.blobdir / "x.txt").c_str(), &st), 0);
  // Only the owner may read or write a newly written file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*read_file(env_, env_.blobdir / "x.txt"), bytes);
  EXPECT_EQ(*get_filebytes(env_, "$BLOBDIR/x.txt"), 4u);

  // Replacing shortens the file.
  ASSERT_TRUE(write_file(env_, "$BLOBDIR/x.txt", std::vector<uint8_t>{}));
  EXPECT_EQ(*get_filebytes(env_, "$BLOBDIR/x.txt"), 0u);
  EXPECT_TRUE(read_file(env_, "$BLOBDIR/x.txt")->empty());
  EXPECT_TRUE(warnings_.empty());

  // Asking for the size of a missing file is an error for the caller but leaves no warning, unlike
  // reading one.
  EXPECT_FALSE(get_filebytes(env_, "$BLOBDIR/missing"));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(FileHelpersTest, FailuresNameThePathAsGiven) {
  auto r = read_file(env_, "$BLOBDIR/missing.txt");
  ASSERT_FALSE(r);
  ASSERT_EQ(warnings_.size(), 1u);
  // The warning shows the reference as the caller gave it, not the resolved path, followed by the
  // same error text that is returned.
  EXPECT_EQ(warnings_[0],
            "Cannot read \"$BLOBDIR/missing.txt\" or file is empty: " + r.error().to_string());

  auto w = write_file(env_, "$BLOBDIR/no/such/x.txt", std::vector<uint8_t>(3, 'a'));
  ASSERT_FALSE(w);
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_EQ(warnings_[1],
            "Cannot write 3 bytes to \"$BLOBDIR/no/such/x.txt\": " + w.error().to_string());
  // A failed write does not create the missing parent folders.
  EXPECT_FALSE(fs::exists(env_.blobdir / "no"));
}

TEST_F(FileHelpersTest, DeleteRemovesOnlyRegularFiles) {
  std::ofstream(env_.blobdir / "x.txt") << "x";
  ASSERT_TRUE(delete_file(env_, "$BLOBDIR/x.txt"));
  EXPECT_FALSE(fs::exists(env_.blobdir / "x.txt"));
  // The event carries the reference as given, and it is sent once for the one successful deletion.
  EXPECT_EQ(deleted_, std::vector<std::string>{"$BLOBDIR/x.txt"});

  // Gone already: an error, no warning, no event.
  auto again = delete_file(env_, "$BLOBDIR/x.txt");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "path " + (env_.blobdir / "x.txt").string() + " does not exist");
  EXPECT_TRUE(warnings_.empty());
  EXPECT_EQ(deleted_.size(), 1u);

  fs::create_directory(env_.blobdir / "sub");
  std::ofstream(env_.blobdir / "sub" / "keep") << "x";
  auto dir = delete_file(env_, "$BLOBDIR/sub");
  ASSERT_FALSE(dir);
  // A folder gives both an error and a warning, and its content stays.
  EXPECT_EQ(dir.error().to_string(), "not a file: \"$BLOBDIR/sub\"");
  EXPECT_EQ(warnings_, std::vector<std::string>{"refusing to delete non-file $BLOBDIR/sub."});
  EXPECT_TRUE(fs::exists(env_.blobdir / "sub" / "keep"));

  // Nothing outside the blob folder goes through a reference.
  std::ofstream(root_ / "av.db") << "db";
  // The file exists, so this call fails because the reference leads out of the blob folder, and no
  // deletion event is sent.
  EXPECT_FALSE(delete_file(env_, "$BLOBDIR/../av.db"));
  EXPECT_TRUE(fs::exists(root_ / "av.db"));
  EXPECT_EQ(deleted_.size(), 1u);
}

}  // namespace
}  // namespace avelin
