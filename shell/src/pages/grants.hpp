// Which page may call which command: the main window the interface's commands and a few
// plugin commands, the header view of HTML e-mail windows five, webxdc app windows seven,
// every other page nothing.
#pragma once

#include <string_view>
#include <vector>

#include "webview/protocol.hpp"

namespace avelin::shell {

struct GrantRow {
  std::string_view command;
  std::vector<std::string_view> windows;  // window label patterns
  std::vector<std::string_view> views;    // web-view label patterns
};

// The table, one row per (command, grant).
const std::vector<GrantRow>& grant_table();
webview::Acl command_acl();

}  // namespace avelin::shell
