#include "log/log.hpp"

#include "base/log.hpp"
#include "context/context.hpp"

namespace avelin {

void log_info(const Context& ctx, std::string_view text, std::source_location loc) {
  std::string line = plog::location_prefix(loc) + std::string(text);
  plog::write(plog::Level::Info, plog::target_of(loc), line, ctx.get_id());
  ctx.emit_event(event::Info{std::move(line)});
}

void log_warn(const Context& ctx, std::string_view text, std::source_location loc) {
  std::string line = plog::location_prefix(loc) + std::string(text);
  plog::write(plog::Level::Warn, plog::target_of(loc), line, ctx.get_id());
  ctx.emit_event(event::Warning{std::move(line)});
}

void log_error(const Context& ctx, std::string_view text, std::source_location loc) {
  plog::write(plog::Level::Error, plog::target_of(loc), text, ctx.get_id());
  ctx.set_last_error(std::string(text));
  ctx.emit_event(event::Error{std::string(text)});
}

}  // namespace avelin
