// The grant table as the command channel applies it: each window kind, the debug-only
// command and a refusal per group.
#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "pages/grants.hpp"

using namespace avelin::shell;

namespace {

// A grant depends on the command, the window and the view together, because one window can hold
// views with different rights: in html-window:1-7 the header may ask for the theme and the mail
// view may not.
TEST(Grants, Table) {
  auto acl = command_acl();
  struct Row {
    std::string command, window, view;
    bool allowed;
  };
  const std::string header = "html-window:1-7-header", mail = "html-window:1-7-mail", html_win = "html-window:1-7";
  const std::string xdc = "webxdc:0A1B2C";
  // Window names match whole, so "main2" gets nothing from the grants of "main". Plugin commands
  // are granted one by one: the store's get is allowed, its clear and load are not.
  const Row rows[] = {
      {"avelin_jsonrpc_request", "main", "main", true},
      {"avelin_jsonrpc_request", xdc, xdc, false},
      {"get_runtime_info", "main", "main", true},
      {"get_runtime_info", html_win, header, false},
      {"get_theme", "main", "main", true},
      {"get_theme", html_win, header, true},
      {"get_theme", html_win, mail, false},
      {"get_current_active_theme_address", html_win, header, true},
      {"get_html_window_info", html_win, header, true},
      {"get_html_window_info", "main", "main", false},
      {"send_webxdc_update", xdc, xdc, true},
      {"open_webxdc", xdc, xdc, false},
      {"open_webxdc", "main", "main", true},
      {"get_webxdc_updates", "main", "main", false},
      {"debug_get_datastore_ids", "main", "main", true},
      {"greet", "main", "main", false},
      {"greet", xdc, xdc, false},
      {"plugin:store|get", "main", "main", true},
      {"plugin:store|clear", "main", "main", false},
      {"plugin:store|load", "main", "main", false},
      {"plugin:dialog|open", "main", "main", false},
      {"plugin:opener|open_url", "main", "main", true},
      {"plugin:opener|open_url", xdc, xdc, false},
      {"set_main_window_channels", "main2", "main2", false},
      {"ui_ready", mail, mail, false},
      // the page's answer to the exit's request to store its drafts: the main window only
      {"drafts_flushed", "main", "main", true},
      {"drafts_flushed", html_win, header, false},
      {"drafts_flushed", html_win, mail, false},
      {"drafts_flushed", xdc, xdc, false},
      {"drafts_flushed", "main2", "main2", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command + " from " + r.view);
    EXPECT_EQ(acl.allows(r.command, r.window, r.view), r.allowed);
  }
}

// A row counts for the main window when it lists any window, and for the other groups by its first
// view pattern. The totals are fixed numbers, so adding or dropping a grant means changing them
// here too.
TEST(Grants, GroupSizes) {
  size_t main = 0, header = 0, xdc = 0;
  for (const auto& row : grant_table()) {
    if (!row.windows.empty()) ++main;
    if (!row.views.empty() && row.views[0] == "html-window:*-header") ++header;
    if (!row.views.empty() && row.views[0] == "webxdc:*") ++xdc;
  }
  EXPECT_EQ(main, 61u);  // 43 shell commands, 17 plugin commands, and opening the open-paths
  EXPECT_EQ(header, 5u);
  EXPECT_EQ(xdc, 7u);
}

TEST(Grants, EveryGrantedShellCommandIsInTheCommandTable) {
  for (const auto& row : grant_table()) {
    // Plugin commands and the debug command are granted without being looked up in the command
    // table.
    if (row.command.starts_with("plugin:") || row.command == "debug_get_datastore_ids") continue;
    bool found = false;
    for (const auto& c : command_table()) found = found || c.name == row.command;
    EXPECT_TRUE(found) << row.command;
  }
  // The loop checks one direction only, from grant to command; the fixed size also catches a
  // command added without a grant.
  EXPECT_EQ(command_table().size(), 53u);
}

}  // namespace
