/*
 * Small helpers for time, ids, text and files. Text is shortened by walking it character by
 * character and then stepping back to a word boundary. SmearedTimestamp hands out send times from
 * one atomic counter that threads share. The file functions first resolve their path against the
 * blob folder of the given FileEnv and return system errors as results; reading and writing also
 * log a warning, through the environment's callback if it has one.
 */
#include "tools.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "blob_refs.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

// Dates beyond these years count as unrepresentable.
constexpr int64_t kMaxYear = 262143;

// Pads to two digits: 7 gives "07", 12 stays "12".
std::string two(int v) {
  std::string s = text::int_text(v);
  return s.size() < 2 ? "0" + s : s;
}

// Length of the UTF-8 sequence that starts with `b`; ill-formed bytes count as one.
size_t utf8_len(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length: 0xC3 starts 2 bytes, 0xE2 starts 3 and 0xF0
  // starts 4. A sequence cut off by the end of the text or lacking a continuation byte counts as
  // 1, so the result is never 0 and never reaches past the end.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
  return n;
}

}  // namespace

std::string timestamp_to_str(int64_t unix_seconds) {
  static constexpr std::string_view kUnknown = "??.??.?? ??:??:??";
  time_t t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::string(kUnknown);
  // Widened before the addition, as tm_year near the top of int would overflow.
  int64_t year = int64_t{tm.tm_year} + 1900;
  if (year > kMaxYear || year < -kMaxYear) return std::string(kUnknown);
  std::string y = text::int_text(year < 0 ? -year : year);
  // Zeros go in before the sign, so year -5 becomes "-0005". The time shown is local: second 0 is
  // "1970.01.01 00:00:00" in UTC.
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  if (year < 0) y.insert(0, 1, '-');
  return y + "." + two(tm.tm_mon + 1) + "." + two(tm.tm_mday) + " " + two(tm.tm_hour) + ":" +
         two(tm.tm_min) + ":" + two(tm.tm_sec);
}

std::string format_duration_hms(uint64_t seconds) {
  // Hours are not wrapped into days: 3725 gives "1h 2m 5s" and 90000 gives "25h 0m 0s".
  return text::uint_text(seconds / 3600) + "h " + text::uint_text(seconds % 3600 / 60) + "m " +
         text::uint_text(seconds % 60) + "s";
}

std::chrono::nanoseconds time_elapsed_or_zero(std::chrono::system_clock::time_point then) {
  auto now = std::chrono::system_clock::now();
  // The system clock can be set back, which would otherwise make the difference negative.
  if (now < then) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - then);
}

int64_t unix_time_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

std::string create_random_id() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // 18 bytes are 144 bits, which make exactly 24 characters of 6 bits with no padding.
  uint8_t bytes[18];
  size_t got = 0;
  while (got < sizeof bytes) {
    // The call may return fewer bytes than asked for, so each round continues after those already
    // received.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      // getrandom blocks until the pool is ready and fails only on signals here; without
      // randomness ids would collide, so there is nothing sensible to hand out instead.
      if (errno == EINTR) continue;
      plog::error("getrandom failed: " + std::system_category().message(errno));
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  out.reserve(24);
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    // Three bytes are joined to 24 bits and split into four indexes: 0x00 0x10 0x83 gives 0, 1, 2,
    // 3 and so "ABCD".
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  return out;
}

std::string color_int_to_hex_string(uint32_t color) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  // Runs at least once, so 0 yields the digit "0" and ends as "#000000"; 0xff ends as "#0000ff".
  do {
    digits.insert(digits.begin(), kHex[color & 0xf]);
    color >>= 4;
  } while (color != 0);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "#" + digits;
}

bool is_content_type_header(std::string_view name) {
  return name == "Content-Type";
}

std::pair<std::string, bool> truncate_msg_text_with_notice(std::string text) {
  constexpr size_t kMaxLines = 38;
  constexpr size_t kMaxLineChars = 100;
  size_t line_chars = 0;
  size_t breaks = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = utf8_len(text, i);
    if (text[i] == '\n') {
      ++breaks;
      // A real line break starts a new line; a line over 100 characters is counted as wrapped,
      // with the current character as the first of the next line. Without any newline the 38th
      // break comes at character 3801, so 3800 characters are returned whole.
      line_chars = 0;
    } else if (++line_chars > kMaxLineChars) {
      ++breaks;
      line_chars = 1;
    }
    if (breaks >= kMaxLines) {
      // i is always at the start of a character, so the cut does not split a UTF-8 sequence. The
      // character that caused the last break is left out.
      std::string kept = cut_at_word_boundary(std::string_view(text).substr(0, i));
      kept += "[...]";
      return {std::move(kept), true};
    }
    i += len;
  }
  return {std::move(text), false};
}

std::pair<std::string, bool> truncate_msg_text(bool is_bot, std::string text) {
  if (is_bot) return {std::move(text), false};
  return truncate_msg_text_with_notice(std::move(text));
}

std::string cut_at_word_boundary(std::string_view text) {
  size_t pos = text.find_last_of(" \n");
  // Without a space or newline the text stays whole; otherwise the separator is kept, so "one two
  // thr" gives "one two ".
  if (pos == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, pos + 1));
}

int64_t SmearedTimestamp::create_n(int64_t now, int64_t n) {
  if (n < 1) n = 1;
  int64_t prev = next_.load();
  for (;;) {
    // Reserves the seconds t to t+n-1, the last of them between now and now+30. With now=1000, n=3
    // and an old counter, t is 998 and the counter becomes 1001; a single request in the same
    // second then gets 1001. At the upper limit values repeat instead of running further ahead.
    int64_t t = std::min(std::max(prev, now - n + 1), now - n + 31);
    // A failed exchange loads the current counter into prev, so t is worked out again from what
    // another thread left.
    if (next_.compare_exchange_weak(prev, t + n)) return t;
  }
}

int64_t SmearedTimestamp::current(int64_t now) const {
  // Reserves nothing, so create_n may still hand out the same second.
  return std::max(now, next_.load());
}

// ---- file helpers --------------------------------------------------------------------

namespace {

void warn(const FileEnv& env, std::string_view text,
          std::source_location loc = std::source_location::current()) {
  if (env.warn)
    env.warn(text, loc);
  else
    plog::warn(text, loc);
}

// Takes the number as an argument because later calls may overwrite errno.
std::string os_error_text(int err) {
  return std::system_category().message(err);
}

}  // namespace

Result<fs::path> resolve_file_path(const FileEnv& env, const fs::path& path) {
  return resolve_blobdir_path(env.blobdir, path);
}

Result<std::vector<uint8_t>> read_file(const FileEnv& env, const fs::path& path) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  auto failed = [&](int err) -> Result<std::vector<uint8_t>> {
    std::string e = os_error_text(err);
    warn(env, "Cannot read \"" + path.string() + "\" or file is empty: " + e);
    return fail(std::move(e));
  };
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::vector<uint8_t> out;
  struct stat st {};
  // The size only saves reallocations; the loop reads until the end, whatever fstat said. An empty
  // file is a success with no bytes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which can change errno.
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Result<void> write_file(const FileEnv& env, const fs::path& path, std::span<const uint8_t> bytes) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  auto failed = [&](int err) -> Result<void> {
    std::string e = os_error_text(err);
    warn(env, "Cannot write " + text::uint_text(bytes.size()) + " bytes to \"" + path.string() +
                  "\": " + e);
    return fail(std::move(e));
  };
  // Existing content is dropped on opening. Mode 0600 applies only when the file is created here.
  int fd = ::open(abs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return failed(errno);
  return ok();
}

Result<void> delete_file(const FileEnv& env, const fs::path& path) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  std::error_code ec;
  // This overload does not throw; a status that cannot be read counts as not existing. It follows
  // symbolic links, while unlink below removes the link itself.
  auto status = fs::status(abs, ec);
  if (!fs::exists(status)) return fail("path " + abs.string() + " does not exist");
  if (!fs::is_regular_file(status)) {
    warn(env, "refusing to delete non-file " + path.string() + ".");
    return fail("not a file: \"" + path.string() + "\"");
  }
  std::string shown = text::repair_utf8(path.string());
  if (::unlink(abs.c_str()) != 0)
    return fail(Error(os_error_text(errno)).context("cannot delete " + shown));
  // Reported only after the file is gone, with the path repaired to valid UTF-8.
  if (env.deleted_blob_file) env.deleted_blob_file(shown);
  return ok();
}

Result<uint64_t> get_filebytes(const FileEnv& env, const fs::path& path) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  struct stat st {};
  // A missing file is an error and not size 0; unlike in read_file, no warning is logged.
  if (::stat(abs.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace avelin
