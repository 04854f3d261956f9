// The plugin commands the main window's page may call (settings store, log, link opener,
// clipboard, window), registered with the window framework next to the shell's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace avelin::webview {
class Opener;
class Clipboard;
}  // namespace avelin::webview

namespace avelin::shell {

struct ShellState;

struct PluginSet {
  std::shared_ptr<webview::Opener> opener;        // URLs: mailto, tel, http, https; the paths below (set in set-up)
  std::shared_ptr<webview::Clipboard> clipboard;
  std::vector<std::string> open_paths;             // the "open-paths" scope (set in set-up)
};

void register_plugin_commands(ShellState& state, std::shared_ptr<PluginSet> plugins);

}  // namespace avelin::shell
