#include "log/log.hpp"

#include <array>

#include "base/log.hpp"
#include "log/log_target.hpp"

namespace avelin {
namespace {

// What a call site's lines start with and the module they are logged for, worked out once
// per site and thread: receiving logs lines at the same few sites for every mail.
struct LogSite {
  const char* file = nullptr;
  uint32_t line = 0;
  std::string prefix;
  std::string target;
};

const LogSite& log_site(const std::source_location& loc) {
  thread_local std::array<LogSite, 16> sites;
  thread_local size_t next = 0;
  // The same file name may stand at two addresses (one per object file), never two names
  // at one: a miss only costs the work again.
  for (const auto& s : sites)
    if (s.file == loc.file_name() && s.line == loc.line()) return s;
  LogSite& s = sites[next++ % sites.size()];
  s.file = loc.file_name();
  s.line = loc.line();
  s.prefix = plog::location_prefix(loc);
  s.target = plog::target_of(loc);
  return s;
}

std::string prefixed(const LogSite& site, std::string_view text) {
  std::string line;
  line.reserve(site.prefix.size() + text.size());
  line.append(site.prefix).append(text);
  return line;
}

}  // namespace

void log_info(const Context& ctx, std::string_view text, std::source_location loc) {
  const LogSite& site = log_site(loc);
  std::string line = prefixed(site, text);
  plog::write(plog::Level::Info, site.target, line, log_account_id(ctx));
  emit_log_event(ctx, LogLevel::Info, std::move(line));
}

void log_warn(const Context& ctx, std::string_view text, std::source_location loc) {
  const LogSite& site = log_site(loc);
  std::string line = prefixed(site, text);
  plog::write(plog::Level::Warn, site.target, line, log_account_id(ctx));
  emit_log_event(ctx, LogLevel::Warning, std::move(line));
}

void log_error(const Context& ctx, std::string_view text, std::source_location loc) {
  plog::write(plog::Level::Error, log_site(loc).target, text, log_account_id(ctx));
  emit_log_event(ctx, LogLevel::Error, std::string(text));
}

}  // namespace avelin
