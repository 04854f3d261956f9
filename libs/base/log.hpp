// The process log (spdlog behind a small interface, so that heavy headers stay out of
// every file), and the pieces that the core's log calls build their texts from.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin::plog {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// Logs to standard error (the default until something else is set up).
void log_to_console(Level level);
// Logs to `file` (appending; created 0600), and to the console too when `console` is set.
Result<void> log_to_file(const std::filesystem::path& file, Level level, bool console);
// Sets the level below which records are dropped.
void set_level(Level level);
bool enabled(Level level);

// Writes one record. `target` names the code that logs ("avelin::sql", "korvel::menus").
void write(Level level, std::string_view target, std::string_view text);
// The same with a named `account_id` field.
void write(Level level, std::string_view target, std::string_view text, uint32_t account_id);
// Flushes buffered records.
void flush();

// The call site's source path relative to the source tree ("src/sql/sql.cpp").
std::string_view source_path(const std::source_location& loc);
// "src/sql/sql.cpp:42: ", the prefix of the core's info and warning texts.
std::string location_prefix(const std::source_location& loc);
// The module path of a call site: "src/sql/pool/pool.cpp" gives "avelin::sql::pool",
// "shell/src/menus/tray.cpp" gives "korvel::menus", "libs/pgp/x.cpp" gives "pgp".
std::string target_of(const std::source_location& loc);

// Convenience for code outside the core: logs with the call site as target.
void info(std::string_view text, std::source_location loc = std::source_location::current());
void warn(std::string_view text, std::source_location loc = std::source_location::current());
void error(std::string_view text, std::source_location loc = std::source_location::current());
void debug(std::string_view text, std::source_location loc = std::source_location::current());

}  // namespace avelin::plog
