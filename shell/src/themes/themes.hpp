// Themes: one CSS file each, built into the asset table ("av:" + name) or dropped into the
// custom themes folder ("custom:" + name), with a ".theme-meta { --name: ...; --description:
// ...; }" block naming it. A theme without a readable block is still a theme, under a
// fallback name; only a file name without ".css" is not.
#pragma once

#include <boost/json/value.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::shell {

class AssetTable;

struct ThemeMetadata {
  std::string name;
  std::string description;
  std::string address;
  bool is_prototype = false;
  friend bool operator==(const ThemeMetadata&, const ThemeMetadata&) = default;
};
boost::json::value theme_metadata_json(const ThemeMetadata& m);

// The codes of theme failures (Error::code<ThemeError>()); the error's text is its display
// text.
enum class ThemeError {
  Korvel,
  Io,
  Store,
  NoCssExtension,
  RegEx,
  NoMetadataInThemeFile,
  MetaNameOrDescriptionMissing,
  AssetPathParse,
  AssetLoadFailed,
  InvalidAddress,
  InvalidAddressPrefixUnknown,
  Utf8,
  SystemThemeNotAllowed,
};
Error theme_error(ThemeError kind, std::string carried = {}, std::string address = {});
// What the page receives for a failed theme command: the display text as a JSON string.
boost::json::value serialize_theme_error(const Error& e);

// The address of a theme file: prefix ":" file name without ".css".
Result<std::string> theme_address(std::string_view prefix, std::string_view file_name);
bool is_theme_file_name(std::string_view file_name);

// Only NoCssExtension fails; a missing or broken block is logged and named by the fallback
// (address + " [Invalid Meta]", "[missing description]").
Result<ThemeMetadata> parse_theme_metadata(std::string_view prefix, std::string_view file_name,
                                           std::string_view content);

struct Theme {
  ThemeMetadata metadata;
  std::string css;
};
// Reads the theme of `address` (blocking). "system" is resolved by the page, never here.
Result<Theme> load_theme(const AssetTable& assets, const std::filesystem::path& custom_dir,
                         std::string_view address);

// The built-in themes in the asset table's order; an unreadable one is logged and left out.
Result<std::vector<ThemeMetadata>> get_builtin_themes(const AssetTable& assets);
// The folder's themes in its listing order (blocking).
Result<std::vector<ThemeMetadata>> get_custom_themes(const std::filesystem::path& folder);
// Both, built-in first; creates the custom folder.
Result<std::vector<ThemeMetadata>> list_available_themes(const AssetTable& assets,
                                                         const std::filesystem::path& custom_dir);

}  // namespace avelin::shell
