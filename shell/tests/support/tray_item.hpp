// The program's tray item as a StatusNotifierWatcher's host sees it over the session bus:
// the item the fake watcher recorded, its properties, its dbusmenu layout, clicks on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace avelin::shell::testing {

// The one registered item: its bus name and object path.
struct Item {
  std::string service, path;
};
// The first item in the watcher's record (see start_tray_watcher); none before one registered.
std::optional<Item> registered_item(const std::filesystem::path& items);

// A text or object path property of the item; empty when it cannot be read.
std::string text_property(const Item& it, const char* name);

// The top level of the item's menu, separators left out.
struct MenuEntry {
  int32_t id = 0;
  std::string label, toggle_type;
  int32_t toggle_state = -1;
};
std::vector<MenuEntry> menu_layout(const Item& it);

// A click on the menu entry, as a host sends it.
void click(const Item& it, int32_t id);
// A click on the icon itself, as a host asks for it: "Activate" (a left click where the host
// offers it) or "SecondaryActivate" (a middle click). False when the call failed.
bool activate(const Item& it, const char* method);

}  // namespace avelin::shell::testing
