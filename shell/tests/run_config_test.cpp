// The command line: every flag and its effect on the run configuration, the usage errors
// and their exit code, help, and the version banner.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "run_config.hpp"

using namespace avelin::shell;

namespace {

// Parses and converts in one go. A failed parse is recorded with its message but does not stop the
// test: the caller gets a default configuration, and the empty result is never dereferenced.
RunConfig rc(std::vector<std::string> args) {
  auto out = parse_cli(args);
  EXPECT_TRUE(out.cli) << out.message;
  return out.cli ? RunConfig::from_cli(*out.cli) : RunConfig{};
}

TEST(RunConfigTable, EveryFlagSetsItsFields) {
  struct Row {
    std::vector<std::string> args;
    RunConfig want;
  };
  RunConfig none;
  // Starts from the defaults and changes just what the row names, so comparing whole
  // configurations also catches a flag that sets a field its row leaves out.
  auto with = [](auto f) {
    RunConfig r;
    f(r);
    return r;
  };
  // After a bare "--" even text that looks like a flag is the deeplink: "--minimized" then lands
  // in deeplink, and minimized_window stays false.
  const Row rows[] = {
      {{}, none},
      {{"--autostart"}, none},
      {{"--dev-mode"}, with([](RunConfig& r) {
         r.log_debug = r.log_to_console = r.devtools = r.dev_mode = r.translation_watch = true;
       })},
      {{"--log-debug"}, with([](RunConfig& r) { r.log_debug = true; })},
      {{"--log-to-console"}, with([](RunConfig& r) { r.log_to_console = true; })},
      {{"--minimized"}, with([](RunConfig& r) { r.minimized_window = r.forced_tray_icon = true; })},
      {{"-m"}, with([](RunConfig& r) { r.minimized_window = r.forced_tray_icon = true; })},
      {{"--watch-themes"}, with([](RunConfig& r) { r.theme_watch = true; })},
      {{"--watch-translations"}, with([](RunConfig& r) { r.translation_watch = true; })},
      {{"--theme", "av:dark"}, with([](RunConfig& r) { r.theme = "av:dark"; })},
      {{"--theme=custom:x"}, with([](RunConfig& r) { r.theme = "custom:x"; })},
      {{"mailto:a@b.c"}, with([](RunConfig& r) { r.deeplink = "mailto:a@b.c"; })},
      {{"--", "--minimized"}, with([](RunConfig& r) { r.deeplink = "--minimized"; })},
      {{"x.xdc", "--log-debug"}, with([](RunConfig& r) {
         r.deeplink = "x.xdc";
         r.log_debug = true;
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(rc(row.args), row.want);
  }
}

TEST(RunConfigTable, VersionIsReadWithAnyOtherFlag) {
  // "-mV" packs two short flags into one argument; the version must be found behind the first.
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"--dev-mode", "--version"}, {"-mV"}}) {
    auto out = parse_cli(args);
    ASSERT_TRUE(out.cli);
    EXPECT_TRUE(out.cli->version);
  }
}

TEST(RunConfigTable, UsageErrorsExitTwoWithTheirText) {
  struct Row {
    std::vector<std::string> args;
    std::string text;
  };
  // The last two rows hold bytes that are not valid UTF-8, once in the deeplink and once in an
  // option's value, and both get the same error.
  const Row rows[] = {
      {{"a", "b"}, "error: unexpected argument 'b' found"},
      {{"--nope"}, "error: unexpected argument '--nope' found"},
      {{"-x"}, "error: unexpected argument '-x' found"},
      {{"--theme"}, "error: a value is required for '--theme <THEME>' but none was supplied"},
      {{"--minimized=yes"}, "error: unexpected value 'yes' for '--minimized' found; no more were expected"},
      {{"--log-debug", "--log-debug"}, "error: the argument '--log-debug' cannot be used multiple times"},
      {{"caf\xe9.xdc"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"--theme", "av:\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& row : rows) {
    auto out = parse_cli(row.args);
    EXPECT_FALSE(out.cli);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_TRUE(out.to_stderr);
    // The newline pins the end of the error line, so extra words after the expected text fail the
    // row.
    EXPECT_TRUE(out.message.starts_with(row.text + "\n")) << out.message;
    EXPECT_NE(out.message.find("Usage: avelin-korvel [OPTIONS] [DEEPLINK]"), std::string::npos);
  }
}

TEST(RunConfigTable, HelpGoesToStandardOutput) {
  for (auto flag : {"--help", "-h"}) {
    auto out = parse_cli({flag});
    // Help yields no parsed command line either, just as an error does; the exit code and the
    // output stream tell the two apart.
    EXPECT_FALSE(out.cli);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_FALSE(out.to_stderr);
    EXPECT_NE(out.message.find("deeplink or webxdc file to open"), std::string::npos);
  }
}

TEST(RunConfigTable, SerialisedWithTheTenFieldsInOrder) {
  RunConfig r = rc({"--dev-mode", "--theme", "av:light"});
  std::string text = boost::json::serialize(to_json(r));
  // Compared as text because key order counts. An absent deeplink is written as null rather than
  // left out, and --dev-mode turns on translation_watch but not theme_watch.
  EXPECT_EQ(text,
            R"({"deeplink":null,"log_debug":true,"log_to_console":true,"devtools":true,"dev_mode":true,)"
            R"("translation_watch":true,"minimized_window":false,"forced_tray_icon":false,"theme":"av:light",)"
            R"("theme_watch":false})");
}

TEST(VersionBanner, BuildTimeText) {
  // The input counts milliseconds since 1970. The remainder of 850 is printed as a fraction, while
  // a remainder of zero, as in the next case, drops the fraction altogether.
  EXPECT_EQ(build_time_text("1766495526850"), "2025-12-23 13:12:06.850 UTC");
  EXPECT_EQ(build_time_text("1766495526000"), "2025-12-23 13:12:06 UTC");
  // One millisecond before 1970 has to round down to the previous second with 999 left over;
  // rounding towards zero would show the wrong second.
  EXPECT_EQ(build_time_text("-1"), "1969-12-31 23:59:59.999 UTC");
  EXPECT_EQ(build_time_text("abc"), "?");
  EXPECT_EQ(build_time_text(""), "?");
  // This number still fits a signed 64-bit integer but lies over 31 million years ahead, so it
  // gets a different mark from text that is no number.
  EXPECT_EQ(build_time_text("999999999999999999"), "??");
}

TEST(VersionBanner, FourLines) {
  // The webview version is the one value passed in. The others are pinned as literals below and
  // must change together with those the banner carries.
  std::string b = version_banner("2.44.0");
  EXPECT_TRUE(b.starts_with("Orvane Korvel 2.35.0 (git: refs/tags/v2.35.0, built on 2025-12-23 13:12:06.850 UTC)\n"));
  EXPECT_NE(b.find("\nBrisko Core: 2.35.0 (released on 2025-12-16)\n"), std::string::npos);
  EXPECT_NE(b.find("\nKorvel: 2.9.4\nWebview: 2.44.0\n"), std::string::npos);
  // Four newlines for four lines: the last line ends with one too.
  EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 4);
}

}  // namespace
