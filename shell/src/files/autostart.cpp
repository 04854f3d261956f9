/*
 * Manages a desktop entry whose presence alone means that autostart is on. The constructor fixes
 * the entry's path once; enable() writes the entry there, disable() removes it and is_enabled()
 * looks for it, so no state is cached between calls. The name and program path pass through the
 * escaping helpers before they reach the entry's lines.
 */
#include "files/autostart.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "webview/plugins/settings_store.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

fs::path config_home(const fs::path& given) {
  if (!given.empty()) return given;
  // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) return x;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".config";
}

// Escapes of a desktop entry's string values ("\" and line breaks).
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

}  // namespace

// Quoting, "%" doubling and string escaping must run in this order, as each works on the result of
// the one before. For example a$b becomes "a\$b" with its quotes, and then "a\\$b" in the file. An
// empty argument becomes a pair of quotes, so that it still counts as an argument.
std::string desktop_exec_argument(std::string_view arg) {
  bool plain = !arg.empty();
  for (char c : arg)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_' ||
          c == '+' || c == ',' || c == ':' || c == '@'))
      plain = false;
  std::string out;
  if (plain) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  // "%" starts a field code in Exec lines.
  std::string doubled;
  for (char c : out) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  // The whole line is a string value as well, whose "\" escapes come on top.
  return escape_value(doubled);
}

// entry_ is built from options_, not from the moved-from parameter, which works because options_
// is declared first.
XdgAutostart::XdgAutostart(XdgAutostartOptions options)
    : options_(std::move(options)),
      entry_(config_home(options_.config_home) / "autostart" / (options_.app_id + ".desktop")) {}

Result<bool> XdgAutostart::is_enabled() {
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling symlink still counts as enabled.
  bool there = fs::exists(fs::symlink_status(entry_, ec));
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("cannot look at " + entry_.native() + ": " + ec.message());
  return there;
}

Result<void> XdgAutostart::enable() {
  // Keep the desktop's own "Hidden=true" (the user turned the entry off there).
  bool hidden = false;
  // Read before the write below replaces the entry; only a line that is exactly "Hidden=true"
  // counts.
  if (std::ifstream in(entry_); in) {
    std::string line;
    while (std::getline(in, line))
      if (line == "Hidden=true") hidden = true;
  }
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << escape_value(options_.name) << "\n"
      << "Exec=" << desktop_exec_argument(options_.program.native()) << " --autostart\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  if (hidden) out << "Hidden=true\n";
  std::error_code ec;
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return fail("cannot create " + entry_.parent_path().native() + ": " + ec.message());
  return webview::write_file_atomically(entry_, out.str());
}

Result<void> XdgAutostart::disable() {
  std::error_code ec;
  // Removing a missing entry is no error, so disabling twice succeeds.
  fs::remove(entry_, ec);
  if (ec) return fail("cannot remove " + entry_.native() + ": " + ec.message());
  return ok();
}

}  // namespace avelin::shell
