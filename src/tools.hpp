// Small shared tools of the core: time and colour texts, random ids, shortening of long
// message texts, the smeared-timestamp counter, and file helpers that accept blob
// references ("$BLOBDIR/name").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// "2024.05.17 14:03:09" in the system's local time zone; "??.??.?? ??:??:??" for times
// outside the representable dates.
std::string timestamp_to_str(int64_t unix_seconds);
// "1h 2m 5s" (hours are not limited to 24).
std::string format_duration_hms(uint64_t seconds);
// Now minus `then`, or zero when the clock now stands before `then`.
std::chrono::nanoseconds time_elapsed_or_zero(std::chrono::system_clock::time_point then);
// The current unix time in whole seconds (0 before 1970).
int64_t unix_time_now();

// 24 characters: 18 secure random bytes in URL-safe Base64.
std::string create_random_id();
// "#808080": lower-case hex, at least six digits.
std::string color_int_to_hex_string(uint32_t color);
// Exactly "Content-Type" (letter case counts).
bool is_content_type_header(std::string_view name);

// A text that would show as more than 38 lines (of at most 100 characters each) is cut
// there, back to its last space or line feed, and gets "[...]" appended; the flag tells
// whether that happened.
std::pair<std::string, bool> truncate_msg_text_with_notice(std::string text);
// The same, except that a bot account's texts stay whole.
std::pair<std::string, bool> truncate_msg_text(bool is_bot, std::string text);
// The text up to and including its last space or line feed; the whole text without one.
std::string cut_at_word_boundary(std::string_view text);

// Timestamps for new messages: unique and increasing within the account, even many per
// second, by running ahead of the clock by at most 30 seconds (then the capped value is
// handed out again). The context owns one; safe to use from any thread.
class SmearedTimestamp {
 public:
  // The first of `n` (at least 1) consecutive timestamps at time `now`.
  int64_t create_n(int64_t now, int64_t n);
  int64_t create(int64_t now) { return create_n(now, 1); }
  int64_t create() { return create(unix_time_now()); }
  // The larger of `now` and the counter; hands nothing out.
  int64_t current(int64_t now) const;
  int64_t current() const { return current(unix_time_now()); }

 private:
  std::atomic<int64_t> next_{0};
};

// What the file helpers need of an account: its blob folder (for "$BLOBDIR" paths), its
// warning log and the `DeletedBlobFile` event. Unset functions fall back to the process
// log and to nothing.
struct FileEnv {
  std::filesystem::path blobdir;
  std::function<void(std::string_view text, const std::source_location& loc)> warn;
  std::function<void(std::string_view path)> deleted_blob_file;
};

// A path whose first component is "$BLOBDIR" with that component replaced by the blob
// folder; any other path unchanged. A "$BLOBDIR" path that is only the prefix, or that
// climbs out with "..", is refused.
Result<std::filesystem::path> resolve_file_path(const FileEnv& env,
                                                const std::filesystem::path& path);

// Plain blocking calls; asynchronous callers put them on the blocking pool.
Result<std::vector<uint8_t>> read_file(const FileEnv& env, const std::filesystem::path& path);
// Creates the file (0600) or replaces its content; missing folders are not created.
Result<void> write_file(const FileEnv& env, const std::filesystem::path& path,
                        std::span<const uint8_t> bytes);
// Deletes one regular file (never a folder) and reports `DeletedBlobFile` with the path as
// given.
Result<void> delete_file(const FileEnv& env, const std::filesystem::path& path);
Result<uint64_t> get_filebytes(const FileEnv& env, const std::filesystem::path& path);

}  // namespace avelin
