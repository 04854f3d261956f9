#include "base/log.hpp"
#include "base/log_sinks.hpp"

#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace avelin::plog {
namespace {

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

// The sinks' line: "2026-01-31T09:15:02.123456Z info avelin::sql: text\n" (UTC, the level
// marked for colouring). Written by hand rather than by a spdlog pattern: the pattern
// makes a call per field of every line; here the text up to the seconds is made once a
// second. Each sink has its own copy, used under the sink's lock.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    const auto since = msg.time.time_since_epoch();
    const auto secs = duration_cast<seconds>(since);
    if (secs != second_) {
      second_ = secs;
      const std::time_t t = static_cast<std::time_t>(secs.count());
      std::tm tm{};
      ::gmtime_r(&t, &tm);
      auto end = fmt::format_to_n(stamp_, sizeof stamp_, "{}-{:02}-{:02}T{:02}:{:02}:{:02}.",
                                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                  tm.tm_min, tm.tm_sec);
      stamp_size_ = std::min(end.size, sizeof stamp_);
    }
    dest.append(stamp_, stamp_ + stamp_size_);
    auto micros = static_cast<uint32_t>(duration_cast<microseconds>(since - secs).count());
    char digits[8];
    for (int i = 5; i >= 0; --i, micros /= 10) digits[i] = static_cast<char>('0' + micros % 10);
    digits[6] = 'Z';
    digits[7] = ' ';
    dest.append(digits, digits + 8);
    const auto name = spdlog::level::to_string_view(msg.level);
    msg.color_range_start = dest.size();
    dest.append(name.data(), name.data() + name.size());
    msg.color_range_end = dest.size();
    dest.push_back(' ');
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }

 private:
  std::chrono::seconds second_{-1};
  char stamp_[32] = {};
  size_t stamp_size_ = 0;
};

std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks, Level level) {
  auto l = std::make_shared<spdlog::logger>("avelin", sinks.begin(), sinks.end());
  l->set_formatter(std::make_unique<LineFormatter>());
  l->set_level(to_spd(level));
  return l;
}

// The logger in use, replaced by install() while other threads may be logging. Writers do
// not take the lock: each thread keeps its own reference to the logger, and one load of
// the generation tells it whether install() has put another in place since. A replaced
// logger lives on until the last thread that wrote to it writes again (or ends).
std::mutex g_mutex;  // guards g_logger
std::shared_ptr<spdlog::logger> g_logger;
std::atomic<uint64_t> g_generation{1};
std::atomic<int> g_level{static_cast<int>(Level::Info)};

std::shared_ptr<spdlog::logger> current_logger() {
  std::lock_guard lock(g_mutex);
  if (!g_logger)
    g_logger = make_logger({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()},
                           static_cast<Level>(g_level.load()));
  return g_logger;
}

// Set once the thread's reference is gone (the thread is ending): what it logs then, say
// from the destructor of another thread-local object, takes the locked way.
thread_local bool t_logger_gone = false;

struct ThreadLogger {
  uint64_t generation = 0;
  std::shared_ptr<spdlog::logger> logger;
  ~ThreadLogger() { t_logger_gone = true; }
};
thread_local ThreadLogger t_logger;

template <class F>
void with_logger(F&& f) {
  if (t_logger_gone) [[unlikely]] {
    f(*current_logger());
    return;
  }
  ThreadLogger& mine = t_logger;
  const uint64_t now = g_generation.load(std::memory_order_acquire);
  if (mine.generation != now) [[unlikely]] {
    mine.logger = current_logger();
    mine.generation = now;
  }
  f(*mine.logger);
}

void install(std::vector<spdlog::sink_ptr> sinks, Level level) {
  auto l = make_logger(std::move(sinks), level);
  std::shared_ptr<spdlog::logger> old;
  {
    std::lock_guard lock(g_mutex);
    old = std::exchange(g_logger, std::move(l));
    g_level = static_cast<int>(level);
    // Under the lock, so that a thread that sees the new generation gets the new logger.
    g_generation.fetch_add(1, std::memory_order_release);
  }
  // Threads that wrote to the old logger may hold it a while yet: what they wrote is out.
  if (old) old->flush();
}

// "target: text" and "target: account_id=N text", the payload every sink receives.
void write_payload(Level level, std::string_view target, std::string_view text,
                   const uint32_t* account_id) {
  fmt::basic_memory_buffer<char, 256> payload;
  payload.append(target.data(), target.data() + target.size());
  constexpr std::string_view sep = ": ", field = ": account_id=";
  if (account_id) {
    payload.append(field.data(), field.data() + field.size());
    fmt::format_int id(*account_id);
    payload.append(id.data(), id.data() + id.size());
    payload.push_back(' ');
  } else {
    payload.append(sep.data(), sep.data() + sep.size());
  }
  payload.append(text.data(), text.data() + text.size());
  with_logger([&](spdlog::logger& l) {
    l.log(to_spd(level), spdlog::string_view_t(payload.data(), payload.size()));
  });
}

}  // namespace

void log_to_console(Level level) {
  install({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()}, level);
}

Result<void> log_to_file(const std::filesystem::path& file, Level level, bool console) {
  // Create the file private to the user before spdlog opens it for appending.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open log file " + text::quoted(file));
  ::close(fd);
  std::vector<spdlog::sink_ptr> sinks;
  try {
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false));
  } catch (const std::exception& e) {
    return fail(std::string("cannot open log file ") + text::quoted(file) + ": " + e.what());
  }
  if (console) sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  install(std::move(sinks), level);
  return ok();
}

void install_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks, Level level) {
  install(std::move(sinks), level);
}

void set_level(Level level) {
  std::lock_guard lock(g_mutex);
  g_level = static_cast<int>(level);
  if (g_logger) g_logger->set_level(to_spd(level));
}

bool enabled(Level level) { return static_cast<int>(level) >= g_level.load(); }

void write(Level level, std::string_view target, std::string_view text) {
  if (!enabled(level)) return;
  write_payload(level, target, text, nullptr);
}

void write(Level level, std::string_view target, std::string_view text, uint32_t account_id) {
  if (!enabled(level)) return;
  write_payload(level, target, text, &account_id);
}

void flush() { current_logger()->flush(); }

std::string_view source_path(const std::source_location& loc) {
  std::string_view f = loc.file_name();
  // The build maps the source folder away (-fmacro-prefix-map); this covers builds that
  // do not, by cutting at the first folder of the tree.
  for (std::string_view top : {"/src/", "/libs/", "/shell/", "/jsonrpc/", "/contact-tools/", "/tests/"}) {
    if (f.starts_with(top.substr(1))) return f;
    if (auto pos = f.rfind(top); pos != std::string_view::npos) return f.substr(pos + 1);
  }
  return f;
}

std::string location_prefix(const std::source_location& loc) {
  std::string out(source_path(loc));
  out += ':';
  out += text::uint_text(loc.line());
  out += ": ";
  return out;
}

std::string target_of(const std::source_location& loc) {
  std::string_view path = source_path(loc);
  std::string_view root = "avelin";
  if (path.starts_with("src/")) {
    path.remove_prefix(4);
  } else if (path.starts_with("shell/src/")) {
    path.remove_prefix(10), root = "korvel";
  } else if (path.starts_with("libs/")) {
    path.remove_prefix(5), root = "";
  } else if (path.starts_with("jsonrpc/src/")) {
    path.remove_prefix(12), root = "avelin_jsonrpc";
  }
  std::string out(root);
  // Folders become path segments; the file's own name does not.
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    if (!out.empty()) out += "::";
    out.append(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (out.empty()) out = "avelin";
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

void info(std::string_view text, std::source_location loc) { write(Level::Info, target_of(loc), text); }
void warn(std::string_view text, std::source_location loc) { write(Level::Warn, target_of(loc), text); }
void error(std::string_view text, std::source_location loc) { write(Level::Error, target_of(loc), text); }
void debug(std::string_view text, std::source_location loc) { write(Level::Debug, target_of(loc), text); }

}  // namespace avelin::plog
