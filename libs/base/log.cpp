#include "base/log.hpp"
#include "base/log_sinks.hpp"

#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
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

std::mutex g_mutex;
std::shared_ptr<spdlog::logger> g_logger;
std::atomic<int> g_level{static_cast<int>(Level::Info)};

std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(g_mutex);
  if (!g_logger) {
    g_logger = std::make_shared<spdlog::logger>("avelin",
                                                std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    g_logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
    g_logger->set_level(to_spd(static_cast<Level>(g_level.load())));
  }
  return g_logger;
}

void install(std::vector<spdlog::sink_ptr> sinks, Level level) {
  auto l = std::make_shared<spdlog::logger>("avelin", sinks.begin(), sinks.end());
  l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
  l->set_level(to_spd(level));
  std::lock_guard lock(g_mutex);
  g_logger = std::move(l);
  g_level = static_cast<int>(level);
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
  g_level = static_cast<int>(level);
  logger()->set_level(to_spd(level));
}

bool enabled(Level level) { return static_cast<int>(level) >= g_level.load(); }

void write(Level level, std::string_view target, std::string_view text) {
  if (!enabled(level)) return;
  logger()->log(to_spd(level), "{}: {}", target, text);
}

void write(Level level, std::string_view target, std::string_view text, uint32_t account_id) {
  if (!enabled(level)) return;
  logger()->log(to_spd(level), "{}: account_id={} {}", target, account_id, text);
}

void flush() { logger()->flush(); }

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
