// Input: arguments separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(char(data[i]));
    }
  }
  // A final NUL adds no empty argument, but inner empty ones are kept: "a", NUL, NUL, "b" gives
  // three arguments, "a" and NUL just one. Empty input gives one empty argument.
  if (!cur.empty() || size == 0) args.push_back(cur);
  auto out = avelin::shell::parse_cli(args);
  if (out.cli) {
    if (!out.message.empty()) std::abort();
    auto rc = avelin::shell::RunConfig::from_cli(*out.cli);
    if (rc.minimized_window != rc.forced_tray_icon) std::abort();
    if (out.cli->dev_mode && !(rc.log_debug && rc.log_to_console && rc.translation_watch)) std::abort();
    (void)avelin::shell::to_json(rc);
  } else if (!((out.exit_code == 2 && out.to_stderr) || (out.exit_code == 0 && !out.to_stderr))) {
    // Without a parsed command line, only exit code 2 with stderr or 0 without it is accepted.
    std::abort();
  }
  return 0;
}
