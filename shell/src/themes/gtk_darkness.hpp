// GTK draws some parts itself (the menu bar, the help window's frame, dialogs): they follow
// the chosen theme's light or dark kind, and the desktop's preference for "system".
#pragma once

#include <string_view>

namespace avelin::shell {

struct ShellState;

// Whether the theme's CSS says it is dark ("--themeDarkOrLight: dark").
bool theme_css_is_dark(std::string_view css);
// Sets GTK's dark preference from the stored "activeTheme"; from any thread (the theme is read
// where it is called, the preference set on the GTK thread). A theme that cannot be read
// counts as "system".
void follow_theme_darkness(const ShellState& state);

}  // namespace avelin::shell
