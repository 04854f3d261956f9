/*
 * Reads the command line, derives the run settings from it and renders them as JSON; a separate
 * helper formats the build time. parse_cli returns either a filled Cli or an outcome with text
 * only, for help or a usage error, and prints nothing itself. RunConfig::from_cli then resolves
 * the options that imply others, and to_json writes the result. Apart from help and the theme, the
 * options live in one flag table that serves both the long and the short spelling.
 */
#include "run_config.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <charconv>
#include <fmt/format.h>

#include "base/text.hpp"
#include "build_info.hpp"

namespace avelin::shell {
namespace {

constexpr const char* kUsage = "Usage: avelin-korvel [OPTIONS] [DEEPLINK]";

CliOutcome usage_error(std::string text) {
  return {std::nullopt,
          "error: " + text + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n", 2,
          true};
}

// A short_name of 0 means that the flag has only its long form. The member pointer lets the same
// code set whichever field of Cli the row names.
struct Flag {
  const char* long_name;
  char short_name;
  bool Cli::*field;
};
// A new switch without a value needs a row here and its own line in cli_help, whose text is not
// built from this table.
constexpr Flag kFlags[] = {
    {"minimized", 'm', &Cli::minimized},
    {"dev-mode", 0, &Cli::dev_mode},
    {"log-debug", 0, &Cli::log_debug},
    {"log-to-console", 0, &Cli::log_to_console},
    {"watch-themes", 0, &Cli::watch_themes},
    {"watch-translations", 0, &Cli::watch_translations},
    {"autostart", 0, &Cli::autostart},
    {"version", 'V', &Cli::version},
};

}  // namespace

std::string cli_help() {
  return std::string(
             "Avelin Desktop: Korvel Edition. Secure, cross-platform, decentralized super-app "
             "messenger.\n\n") +
         kUsage +
         "\n\nArguments:\n"
         "  [DEEPLINK]  deeplink or webxdc file to open\n\n"
         "Options:\n"
         "  -m, --minimized           Start avelin in minimized mode with tray icon (tray icon "
         "will be activated for this session regardless whether it's disabled)\n"
         "      --dev-mode            opens devtools and activates --log-debug & --log-to-console\n"
         "      --log-debug           Log debug messages\n"
         "      --log-to-console      Output the log to stdout / Browser dev console\n"
         "      --theme <THEME>       set a specific theme (see THEMES.md)\n"
         "      --watch-themes        enable auto-reload when themes change\n"
         "      --watch-translations  enable auto-reload for translations. You can use it in "
         "combination with the env var `AVELIN_LOCALE_DIR`\n"
         "      --autostart           \n"
         "  -V, --version             Print version\n"
         "  -h, --help                Print help\n";
}

// Parsing stops at the first error. Help is only noted on the way and answered at the end, so
// "--help --nope" yields the error about "--nope" and not the help text.
CliOutcome parse_cli(const std::vector<std::string>& args) {
  // The arguments are texts, and the page is handed them as such: a link or theme that is no
  // UTF-8 kept the interface from starting.
  for (const auto& a : args)
    if (!text::is_valid_utf8(a)) return usage_error("invalid UTF-8 was detected in one or more arguments");
  Cli cli;
  // Indexed like kFlags, so both spellings share one mark: "-m --minimized" is refused as a
  // repeat.
  bool seen[std::size(kFlags)] = {};
  bool theme_seen = false;
  bool help = false;
  bool only_positional = false;
  auto set_flag = [&](size_t i, const std::string& shown) -> std::optional<CliOutcome> {
    if (seen[i])
      return usage_error("the argument '" + shown + "' cannot be used multiple times");
    seen[i] = true;
    cli.*(kFlags[i].field) = true;
    return std::nullopt;
  };
  auto positional = [&](const std::string& a) -> std::optional<CliOutcome> {
    if (cli.deeplink) return usage_error("unexpected argument '" + a + "' found");
    cli.deeplink = a;
    return std::nullopt;
  };
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // A lone "-" and an empty argument count as positional. After "--" everything does, so "--
    // --theme" makes "--theme" the deeplink.
    if (only_positional || a == "-" || !a.starts_with("-")) {
      if (auto e = positional(a)) return *e;
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    if (a.starts_with("--")) {
      std::string name = a.substr(2);
      std::optional<std::string> value;
      // Only the first equals sign splits: "--theme=a=b" gives the theme "a=b", and "--theme=" an
      // empty one that still counts as supplied.
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      if (name == "help") {
        if (value) return usage_error("unexpected value '" + *value + "' for '--help' found; no more were expected");
        help = true;
        continue;
      }
      if (name == "theme") {
        if (theme_seen) return usage_error("the argument '--theme <THEME>' cannot be used multiple times");
        if (!value) {
          if (k + 1 >= args.size())
            return usage_error("a value is required for '--theme <THEME>' but none was supplied");
          // Advancing k consumes the next argument, which the loop would otherwise parse again as
          // a deeplink or an option.
          value = args[++k];
        }
        theme_seen = true;
        cli.theme = *value;
        continue;
      }
      bool found = false;
      for (size_t i = 0; i < std::size(kFlags); ++i) {
        if (name != kFlags[i].long_name) continue;
        if (value)
          return usage_error("unexpected value '" + *value + "' for '--" + name +
                             "' found; no more were expected");
        if (auto e = set_flag(i, "--" + name)) return *e;
        found = true;
      }
      if (!found) return usage_error("unexpected argument '--" + name + "' found");
      continue;
    }
    // One or more short flags after a single hyphen.
    for (size_t c = 1; c < a.size(); ++c) {
      // Letters are taken one by one, so "-mV" sets both minimized and version, and "-mm" fails as
      // a repeat.
      char ch = a[c];
      if (ch == 'h') {
        help = true;
        continue;
      }
      bool found = false;
      for (size_t i = 0; i < std::size(kFlags); ++i) {
        if (kFlags[i].short_name != ch) continue;
        std::string shown = std::string("-") + ch;
        if (auto e = set_flag(i, shown)) return *e;
        found = true;
      }
      if (!found) return usage_error("unexpected argument '-" + std::string(1, ch) + "' found");
    }
  }
  if (help) return {std::nullopt, cli_help(), 0, false};
  return {cli, "", 0, false};
}

// dev_mode turns on both log settings, the devtools and translation watching, but theme watching
// needs its own flag. minimized also forces the tray icon. autostart and version are not carried
// over.
RunConfig RunConfig::from_cli(const Cli& c) {
  RunConfig r;
  r.deeplink = c.deeplink;
  r.log_debug = c.dev_mode || c.log_debug;
  r.log_to_console = c.dev_mode || c.log_to_console;
  r.devtools = c.dev_mode;
  r.dev_mode = c.dev_mode;
  r.translation_watch = c.dev_mode || c.watch_translations;
  r.minimized_window = c.minimized;
  r.forced_tray_icon = c.minimized;
  r.theme = c.theme;
  r.theme_watch = c.watch_themes;
  return r;
}

boost::json::value to_json(const RunConfig& rc) {
  boost::json::object o;
  // An absent deeplink or theme is written as null, so the key is there in either case.
  o["deeplink"] = rc.deeplink ? boost::json::value(*rc.deeplink) : nullptr;
  o["log_debug"] = rc.log_debug;
  o["log_to_console"] = rc.log_to_console;
  o["devtools"] = rc.devtools;
  o["dev_mode"] = rc.dev_mode;
  o["translation_watch"] = rc.translation_watch;
  o["minimized_window"] = rc.minimized_window;
  o["forced_tray_icon"] = rc.forced_tray_icon;
  o["theme"] = rc.theme ? boost::json::value(*rc.theme) : nullptr;
  o["theme_watch"] = rc.theme_watch;
  return o;
}

std::string build_time_text(std::string_view ts) {
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), ms);
  if (ec != std::errc() || end != ts.data() + ts.size() || ts.empty()) return "?";
  int64_t secs = ms / 1000, rem = ms % 1000;
  // Division truncates towards zero, so a negative remainder is moved into 0 to 999 by borrowing a
  // second: -1 ms becomes second -1 and 999 ms, shown as 1969-12-31 23:59:59.999.
  if (rem < 0) rem += 1000, secs -= 1;
  // Years outside 0..9999 are out of the calendar's printable range.
  constexpr int64_t kMin = -62167219200, kMax = 253402300799;
  if (secs < kMin || secs > kMax) return "??";
  using namespace std::chrono;
  sys_seconds tp{seconds(secs)};
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  // Padded to three digits, so 5 ms reads ".005"; a whole second gets no fraction.
  if (rem != 0) out += fmt::format(".{:03}", rem);
  return out + " UTC";
}

}  // namespace avelin::shell
