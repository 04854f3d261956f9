#include "themes/themes.hpp"

#include <re2/re2.h>

#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/log.hpp"
#include "pages/assets.hpp"
#include "util/file_names.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kThemesTarget = "avelin_korvel_lib::themes::themes";

// The block is found by its selector text, wherever it stands; the unescaped dot matches the
// character before the name. RE2's \w is ASCII only, so the Unicode word class is spelled out.
const RE2& block_pattern() {
  static const RE2 re(R"(.theme-meta ?\{([^\}]*)\})");
  return re;
}
const RE2& variable_pattern() {
  static const RE2 re(R"(--([\p{L}\p{M}\p{Nd}\p{Pc}]*): ?['"](.*?)['"];?)");
  return re;
}

std::string display_text(ThemeError kind, const std::string& carried, const std::string& address) {
  switch (kind) {
    case ThemeError::Korvel:
    case ThemeError::Io:
    case ThemeError::Store:
    case ThemeError::Utf8:
      return carried;
    case ThemeError::NoCssExtension:
      return "theme file does not have the css extension";
    case ThemeError::RegEx:
      return "Invalid RegEx Pattern";
    case ThemeError::NoMetadataInThemeFile:
      return "no metadata found in theme file";
    case ThemeError::MetaNameOrDescriptionMissing:
      return "The meta variables meta.name and meta.description must be defined";
    case ThemeError::AssetPathParse:
      return "Failed to parse path from asset";
    case ThemeError::AssetLoadFailed:
      return "Failed to load asset";
    case ThemeError::InvalidAddress:
      return "Not a valid theme address '" + carried + "'";
    case ThemeError::InvalidAddressPrefixUnknown:
      return "Not a valid theme address prefix `" + carried + "` in `" + address + "`";
    case ThemeError::SystemThemeNotAllowed:
      return "System theme must be resolved dynamically by UI before loading";
  }
  return "unknown theme error";
}

// The first bad sequence of `bytes`, in the words of the theme errors; none when valid.
std::optional<std::string> utf8_problem(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    auto bad = [&](size_t len) {
      return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
    };
    if (need == 0) return bad(1);
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range excludes overlongs and surrogates
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    for (size_t k = 1; k < need; ++k) {
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      unsigned char b = s[i + k];
      bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!fits) return bad(k);
    }
    i += need;
  }
  return std::nullopt;
}

Result<std::string> read_text_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return fail(theme_error(ThemeError::Io, "Is a directory (os error 21)"));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return fail(theme_error(ThemeError::Io, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fail(theme_error(ThemeError::Io, "failed to read " + quoted_path(path.native())));
  std::string text = std::move(buf).str();
  if (utf8_problem(text)) return fail(theme_error(ThemeError::Io, "stream did not contain valid UTF-8"));
  return text;
}

ThemeMetadata build_metadata(std::string address, std::string_view file_name, std::string name,
                             std::string description) {
  return {std::move(name), std::move(description), std::move(address), file_name.starts_with("dev_")};
}

}  // namespace

json::value theme_metadata_json(const ThemeMetadata& m) {
  return json::object{{"name", m.name}, {"description", m.description}, {"address", m.address},
                      {"is_prototype", m.is_prototype}};
}

Error theme_error(ThemeError kind, std::string carried, std::string address) {
  return Error::coded(kind, display_text(kind, carried, address));
}

json::value serialize_theme_error(const Error& e) { return json::string(e.to_string()); }

bool is_theme_file_name(std::string_view file_name) {
  return file_name.ends_with(".css") && !file_name.starts_with("_");
}

Result<std::string> theme_address(std::string_view prefix, std::string_view file_name) {
  if (!file_name.ends_with(".css")) return fail(theme_error(ThemeError::NoCssExtension));
  file_name.remove_suffix(4);
  return std::string(prefix) + ":" + std::string(file_name);
}

Result<ThemeMetadata> parse_theme_metadata(std::string_view prefix, std::string_view file_name,
                                           std::string_view content) {
  std::optional<ThemeError> problem;
  std::map<std::string, std::string> vars;
  if (!block_pattern().ok() || !variable_pattern().ok()) {
    problem = ThemeError::RegEx;
  } else {
    re2::StringPiece block;
    if (!RE2::PartialMatch(re2::StringPiece(content.data(), content.size()), block_pattern(), &block)) {
      problem = ThemeError::NoMetadataInThemeFile;
    } else {
      std::string key, value;
      while (RE2::FindAndConsume(&block, variable_pattern(), &key, &value)) vars[key] = value;  // later wins
      if (!vars.contains("name") || !vars.contains("description")) problem = ThemeError::MetaNameOrDescriptionMissing;
    }
  }
  if (!problem) {
    AV_TRY(auto address, theme_address(prefix, file_name));
    return build_metadata(std::move(address), file_name, vars["name"], vars["description"]);
  }
  plog::write(plog::Level::Error, kThemesTarget,
              "failed to parse theme metadata: " + theme_error(*problem).to_string());
  AV_TRY(auto address, theme_address(prefix, file_name));
  std::string fallback = address + " [Invalid Meta]";
  return build_metadata(std::move(address), file_name, std::move(fallback), "[missing description]");
}

Result<Theme> load_theme(const AssetTable& assets, const fs::path& custom_dir, std::string_view address) {
  plog::write(plog::Level::Debug, "avelin_korvel_lib::themes::commands", "get_theme: " + quoted_path(address));
  if (address == "system") return fail(theme_error(ThemeError::SystemThemeNotAllowed));
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return fail(theme_error(ThemeError::InvalidAddress, std::string(address)));
  std::string_view prefix = address.substr(0, colon);
  std::string_view name = address.substr(colon + 1);
  name = name.substr(0, name.find(':'));  // a second colon and what follows are ignored
  std::string path = std::string(name) + ".css";
  // A name with folders loads the file of its last part; ".." never leaves the folder.
  auto file_name = final_file_name(path);
  if (has_parent_component(path) || !file_name)
    return fail(theme_error(ThemeError::InvalidAddress, std::string(address)));
  std::string css;
  if (prefix == "av") {
    // An empty table reads the interface's build folder, the development case.
    auto bytes = assets.get("/themes/" + *file_name);
    if (!bytes) return fail(theme_error(ThemeError::AssetLoadFailed));
    css.assign(bytes->begin(), bytes->end());
    if (auto bad = utf8_problem(css)) return fail(theme_error(ThemeError::Utf8, *bad));
  } else if (prefix == "custom") {
    AV_TRY(css, read_text_file(custom_dir / *file_name));
  } else {
    return fail(theme_error(ThemeError::InvalidAddressPrefixUnknown, std::string(prefix), std::string(address)));
  }
  AV_TRY(auto metadata, parse_theme_metadata(prefix, *file_name, css));
  return Theme{std::move(metadata), std::move(css)};
}

Result<std::vector<ThemeMetadata>> get_builtin_themes(const AssetTable& assets) {
  std::vector<std::string_view> keys;
  for (const AssetEntry& e : assets.entries())
    if (e.key.starts_with("/themes")) keys.push_back(e.key);
  if (plog::enabled(plog::Level::Debug)) {
    std::string shown = "[";
    for (size_t i = 0; i < keys.size(); ++i) shown += (i ? ", " : "") + quoted_path(keys[i]);
    plog::write(plog::Level::Debug, kThemesTarget, "potential theme candidates: " + shown + "]");
  }
  std::vector<ThemeMetadata> out;
  for (std::string_view key : keys) {
    auto bytes = assets.get(key);
    if (!bytes) return fail(theme_error(ThemeError::AssetLoadFailed));
    size_t slash = key.rfind('/');
    std::string_view file_name = key.substr(slash + 1);
    if (file_name.empty()) return fail(theme_error(ThemeError::AssetPathParse));
    if (!is_theme_file_name(file_name)) continue;
    std::string text(bytes->begin(), bytes->end());
    if (auto bad = utf8_problem(text)) {
      plog::write(plog::Level::Error, kThemesTarget,
                  "load theme (failed to read asset) '" + std::string(key) + "': " + *bad);
      continue;
    }
    auto m = parse_theme_metadata("av", file_name, text);
    if (!m) {
      plog::write(plog::Level::Error, kThemesTarget, "load theme '" + std::string(key) + "': " + m.error().to_string());
      continue;
    }
    out.push_back(std::move(*m));
  }
  return out;
}

Result<std::vector<ThemeMetadata>> get_custom_themes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(theme_error(ThemeError::Io, ec.message()));
  std::vector<ThemeMetadata> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(theme_error(ThemeError::Io, ec.message()));
    std::string file_name = it->path().filename().string();
    if (!is_theme_file_name(file_name)) continue;  // the entry's type is not looked at
    fs::path path = folder / file_name;
    auto text = read_text_file(path);
    if (!text) {
      plog::write(plog::Level::Error, kThemesTarget,
                  "load theme (failed to read file) '" + quoted_path(path.native()) + "': " + text.error().to_string());
      continue;
    }
    auto m = parse_theme_metadata("custom", file_name, *text);
    if (!m) {
      plog::write(plog::Level::Error, kThemesTarget,
                  "load theme '" + quoted_path(path.native()) + "': " + m.error().to_string());
      continue;
    }
    out.push_back(std::move(*m));
  }
  if (ec) return fail(theme_error(ThemeError::Io, ec.message()));
  return out;
}

Result<std::vector<ThemeMetadata>> list_available_themes(const AssetTable& assets, const fs::path& custom_dir) {
  std::error_code ec;
  fs::create_directories(custom_dir, ec);
  if (ec) return fail(theme_error(ThemeError::Io, ec.message()));
  plog::write(plog::Level::Info, "avelin_korvel_lib::themes::commands",
              "Custom themes dir is: " + quoted_path(custom_dir.native()));
  std::vector<ThemeMetadata> out;
  if (!assets.empty()) {
    AV_TRY(out, get_builtin_themes(assets));
  } else {
    plog::write(plog::Level::Warn, kThemesTarget, "no assets found, this is normal in development mode");
    plog::write(plog::Level::Warn, kThemesTarget, "no assets found");
  }
  AV_TRY(auto custom, get_custom_themes(custom_dir));
  for (auto& m : custom) out.push_back(std::move(m));
  return out;
}

}  // namespace avelin::shell
