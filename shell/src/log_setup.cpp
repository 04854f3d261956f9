/*
 * Writes log records as single text lines to a file and, on request, to standard output.
 * setup_logging creates the folder, rotates, and only then opens the file, because a descriptor
 * opened earlier would keep following the renamed file. From then on each record reaches LineSink,
 * which splits a target off the message, drops the record if it is below that target's level, and
 * has format_log_line build the line.
 */
#include "log_setup.hpp"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <mutex>

#include "base/line_file.hpp"
#include "base/log_sinks.hpp"
#include "base/text.hpp"
#include "build_info.hpp"

namespace avelin::shell {
namespace {

const char* level_name(plog::Level l) {
  switch (l) {
    case plog::Level::Trace: return "TRACE";
    case plog::Level::Debug: return "DEBUG";
    case plog::Level::Info: return "INFO";
    case plog::Level::Warn: return "WARN";
    case plog::Level::Error: return "ERROR";
    case plog::Level::Off: return "OFF";
  }
  return "INFO";
}

// Critical has no level of its own here and is folded into Error; a value outside the listed ones
// becomes Off.
plog::Level from_spd(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return plog::Level::Trace;
    case spdlog::level::debug: return plog::Level::Debug;
    case spdlog::level::info: return plog::Level::Info;
    case spdlog::level::warn: return plog::Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return plog::Level::Error;
    default: return plog::Level::Off;
  }
}

// localtime_r fills a struct of the caller, so threads that format times at once share no static
// buffer.
std::tm local_tm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Library components held at warn: the OpenPGP engine, the mail protocol clients, TLS, the
// peer-to-peer transport, the proxy and HTTP layers.
constexpr std::string_view kQuietTargets[] = {
    "pgp", "avelin::imap", "imap-proto", "avelin::smtp", "smtp-proto", "stream", "p2p",
    "avelin::net", "proxy",
};

// base_sink holds its mutex while it calls sink_it_ and flush_, so the file line and the console
// line of one record are finished before the next record starts.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(int fd, bool console, plog::Level global) : file_(fd), console_(console), global_(global) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view payload(msg.payload.data(), msg.payload.size());
    std::string_view target = "avelin", text = payload;
    // Only the first ": " splits, so "smtp-proto: code: 250" gives target "smtp-proto" and text
    // "code: 250". Without a separator the whole message is the text and the target stays
    // "avelin".
    if (auto sep = payload.find(": "); sep != std::string_view::npos) {
      target = payload.substr(0, sep);
      text = payload.substr(sep + 2);
    }
    plog::Level level = from_spd(msg.level);
    if (level < level_for_target(target, global_)) return;
    std::string line = format_log_line(msg.time, level, target, text);
    line.push_back('\n');
    file_.write_line(line);
    if (console_) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      // Flushed per line so that output shows at once even when standard output is a pipe, which
      // is otherwise buffered in blocks.
      std::fflush(stdout);
    }
  }
  void flush_() override { file_.write_held(); }

 private:
  plog::LineFile file_;
  bool console_;
  plog::Level global_;
};

}  // namespace

// The quiet list can only raise the threshold: with Debug as global level, "p2p" needs Warn, while
// a global Error stays Error.
plog::Level level_for_target(std::string_view target, plog::Level global) {
  for (auto quiet : kQuietTargets) {
    // Matches the name itself or a path below it: "p2p::relay" is quiet through "p2p", but
    // "p2prelay" is not.
    if (target == quiet || (target.starts_with(quiet) && target.substr(quiet.size()).starts_with("::")))
      return global > plog::Level::Warn ? global : plog::Level::Warn;
  }
  return global;
}

std::string format_log_line(std::chrono::system_clock::time_point when, plog::Level level,
                            std::string_view target, std::string_view text) {
  std::tm tm = local_tm(when);
  // Control bytes from outside (a NUL of a request, a line break) are written as escapes,
  // so that every entry stays one line of text.
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    // char may be signed, and then the bytes of UTF-8 letters would be negative, pass the "< 0x20"
    // test and be escaped. With the cast only real control bytes are: a line feed becomes "\x0a".
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      shown += fmt::format("\\x{:02x}", b);
    else
      shown += c;
  }
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::string line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 level_name(level), target, shown);
  // Texts from outside (a folder path, say) may be no UTF-8; the log stays text,
  // which the page reads whole as such.
  if (!text::is_valid_utf8(line)) line = text::repair_utf8(line);
  return line;
}

Result<void> rotate_log_file(const std::filesystem::path& file,
                             std::chrono::system_clock::time_point now) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // A file that does not exist sets ec and counts as nothing to rotate, as on a first run. A file
  // of exactly the maximum size stays in place.
  if (ec || size <= kMaxLogFileSize) return ok();
  std::tm tm = local_tm(now);
  auto moved = file.parent_path() /
               fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", file.stem().string(),
                           tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                           tm.tm_sec);
  // The name is exact to the second, so two rotations within one second meet here. rename would
  // silently replace the earlier file.
  if (std::filesystem::exists(moved, ec)) {
    auto bak = moved;
    bak += ".bak";
    std::filesystem::rename(moved, bak, ec);
    if (ec) return fail("cannot move " + moved.string() + " aside: " + ec.message());
  }
  std::filesystem::rename(file, moved, ec);
  if (ec) return fail("cannot move " + file.string() + " aside: " + ec.message());
  return ok();
}

Result<std::filesystem::path> setup_logging(const std::filesystem::path& log_dir, bool debug,
                                            bool to_console) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) return fail("cannot create the log folder " + log_dir.string() + ": " + ec.message());
  auto file = log_dir / (std::string(build_info::kProductName) + ".log");
  AV_CHECK(rotate_log_file(file, std::chrono::system_clock::now()));
  // O_APPEND puts each write at the current end of the file, O_CLOEXEC keeps the descriptor out of
  // programs the shell starts, and 0600 lets only the owner read a newly created log.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open the log file " + file.string());
  auto level = debug ? plog::Level::Debug : plog::Level::Info;
  plog::install_sinks({std::make_shared<LineSink>(fd, to_console, level)}, level);
  return file;
}

}  // namespace avelin::shell
