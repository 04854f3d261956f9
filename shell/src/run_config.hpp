// The command line and the run configuration derived from it. Nothing else configures a
// run at start; the running instance parses a second launch's arguments the same way.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <vector>

namespace avelin::shell {

struct Cli {
  std::optional<std::string> deeplink;
  bool minimized = false;
  bool dev_mode = false;
  bool log_debug = false;
  bool log_to_console = false;
  std::optional<std::string> theme;
  bool watch_themes = false;
  bool watch_translations = false;
  bool autostart = false;
  bool version = false;
};

// What parsing ended with: the record, or a text to print and the exit code (help: 0 on
// standard output; usage errors: 2 on standard error).
struct CliOutcome {
  std::optional<Cli> cli;
  std::string message;
  int exit_code = 0;
  bool to_stderr = false;
};
// `args` without the program name.
CliOutcome parse_cli(const std::vector<std::string>& args);
std::string cli_help();

struct RunConfig {
  std::optional<std::string> deeplink;
  bool log_debug = false;
  bool log_to_console = false;
  bool devtools = false;
  bool dev_mode = false;
  bool translation_watch = false;
  bool minimized_window = false;
  bool forced_tray_icon = false;
  std::optional<std::string> theme;
  bool theme_watch = false;

  // `version` of the record is not looked at here (the caller prints the banner first).
  static RunConfig from_cli(const Cli& cli);
  bool operator==(const RunConfig&) const = default;
};

// The ten fields in declaration order, snake case.
boost::json::value to_json(const RunConfig& rc);

// "2025-12-23 13:12:06.850 UTC"; "?" for a text that is not a number, "??" out of range.
std::string build_time_text(std::string_view timestamp_ms);
// The four lines of --version; the last one names the installed web view.
std::string version_banner(std::string_view webview_version);

}  // namespace avelin::shell
