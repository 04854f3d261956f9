#include "log/log.hpp"

#include "base/log.hpp"
#include "log/log_target.hpp"

namespace avelin {

void log_info(const Context& ctx, std::string_view text, std::source_location loc) {
  std::string line = plog::location_prefix(loc) + std::string(text);
  plog::write(plog::Level::Info, plog::target_of(loc), line, log_account_id(ctx));
  emit_log_event(ctx, LogLevel::Info, std::move(line));
}

void log_warn(const Context& ctx, std::string_view text, std::source_location loc) {
  std::string line = plog::location_prefix(loc) + std::string(text);
  plog::write(plog::Level::Warn, plog::target_of(loc), line, log_account_id(ctx));
  emit_log_event(ctx, LogLevel::Warning, std::move(line));
}

void log_error(const Context& ctx, std::string_view text, std::source_location loc) {
  plog::write(plog::Level::Error, plog::target_of(loc), text, log_account_id(ctx));
  emit_log_event(ctx, LogLevel::Error, std::string(text));
}

}  // namespace avelin
