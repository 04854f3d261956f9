// The settings effects that belong to the tray and the menus: "minimizeToTray" makes or
// removes the tray icon, "notifications" rebuilds the tray menu, a new locale rebuilds every
// menu. They start tasks and answer at once; failures go to the log.
#pragma once

namespace avelin::shell {

struct ShellState;
struct SettingsEffects;

void add_window_effects(ShellState& state, SettingsEffects& effects);

}  // namespace avelin::shell
