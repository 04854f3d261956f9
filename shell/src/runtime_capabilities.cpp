/*
 * Gathers facts about the shell's surroundings: a JSON record of build and platform details, the
 * user's folders from GLib, the autostart entry, and the paths that may be opened. The last is
 * done in two steps: open_path_scope turns the shell state into glob patterns, and
 * check_openable_path resolves a path, matches it against such patterns and then judges its
 * content type. open_path_scope needs the application state to be in place, since the log file's
 * name comes from there. A log path without a folder aborts the process; other failures come back
 * as errors.
 */
#include "runtime_capabilities.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <boost/json.hpp>
#include <charconv>
#include <fstream>

#include "build_info.hpp"
#include "state/app.hpp"
#include "state/avelin.hpp"
#include "state/hooks.hpp"
#include "state/secret_keys.hpp"
#include "state/shell_state.hpp"
#include "webview/protocol.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace json = boost::json;

boost::json::value runtime_info() {
  json::object build;
  build["VERSION"] = build_info::kVersion;
  build["GIT_REF"] = build_info::kGitRef;
  // from_chars leaves ts alone when the text is no number, so the page then gets 0.
  int64_t ts = 0;
  std::string_view t = build_info::kBuildTimestamp;
  std::from_chars(t.data(), t.data() + t.size(), ts);
  build["BUILD_TIMESTAMP"] = ts;
  json::array versions;
  versions.push_back(json::object{{"label", "Korvel"}, {"value", build_info::kFrameworkVersion}});
  versions.push_back(json::object{
      {"label", "Webview"},
      {"value", "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                    std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version())}});
  json::object scheme;
  scheme["blobs"] = "avblob://localhost/";
  scheme["chatBackgroundImage"] = "avchatbgimage://localhost/";
  scheme["webxdcIcon"] = "webxdc-icon://localhost/";
  scheme["stickers"] = "avsticker://localhost/";
  json::object o;
  o["isMac"] = false;
  o["isAppx"] = false;
  o["target"] = "korvel";
  o["versions"] = std::move(versions);
  o["buildInfo"] = std::move(build);
  o["isContentProtectionSupported"] = webview::Window::content_protection_supported();
  o["hideEmojiAndStickerPicker"] = false;
  o["databasesUnencrypted"] = database_keys_missing();
  o["korvelSpecific"] = json::object{{"scheme", std::move(scheme)}};
  return o;
}

Result<std::string> app_path(std::string_view name) {
  const char* p = nullptr;
  if (name == "home") p = g_get_home_dir();
  else if (name == "desktop") p = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  else if (name == "documents") p = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  else if (name == "downloads") p = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  else if (name == "pictures") p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  // Without a user folders file (minimal desktops, fresh accounts) GLib knows no Downloads or
  // Pictures folder; the home folder stands in, as GLib's own fallbacks do.
  if (!p && (name == "downloads" || name == "pictures")) p = g_get_home_dir();
  // Reached with null for an unlisted name, and also for "desktop" or "documents" when GLib knows
  // no such folder, as these two have no fallback.
  if (!p) return fail("unknown path");
  // Trailing slashes go, so "/home/u/" becomes "/home/u"; the size test keeps "/" itself from
  // becoming empty.
  std::string s(p);
  while (s.size() > 1 && s.ends_with('/')) s.pop_back();
  if (!g_utf8_validate(s.data(), ssize_t(s.size()), nullptr)) return fail("path to string conversion failed");
  return s;
}

std::filesystem::path autostart_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
         (std::string(build_info::kAppId) + ".desktop");
}

bool autostart_registered() {
  std::ifstream in(autostart_file());
  if (!in) return false;
  std::string line;
  // In the desktop entry format Hidden=true means the entry counts as deleted, so the file being
  // there does not settle it.
  while (std::getline(in, line))
    if (line == "Hidden=true") return false;
  return true;
}

Result<std::vector<std::string>> open_path_scope(const ShellState& state) {
  if (!state.app_state) return fail("the application state is missing");
  std::filesystem::path log(state.app_state->current_log_file);
  if (!log.has_parent_path()) std::abort();  // "parent folder of logfile exists"
  AV_TRY(auto tmp, tmp_folder_path(state));
  // The third pattern covers what lies below the temporary folder at any depth, but not that
  // folder itself. The last one ends at "stickers": it matches the folder of each account and not
  // the files inside.
  std::vector<std::string> out{log.string(), log.parent_path().string(), tmp.string() + "/**/*",
                               (state.avelin ? state.avelin->accounts_dir() : state.paths.accounts_dir.string()) +
                                   "/*/stickers"};
  for (const auto& s : out)
    if (!g_utf8_validate(s.data(), ssize_t(s.size()), nullptr)) return fail(Error("invalid path").context("string conversion"));
  return out;
}

namespace {
// "*" one component, "**" any number; "/" separates.
bool path_glob(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (pattern.starts_with("**")) {
    std::string_view rest = pattern.substr(2);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    for (size_t i = 0;; ++i) {
      if (path_glob(rest, path.substr(i))) return true;
      if (i >= path.size()) return false;
    }
  }
  if (pattern.front() == '*') {
    for (size_t i = 0;; ++i) {
      if (path_glob(pattern.substr(1), path.substr(i))) return true;
      if (i >= path.size() || path[i] == '/') return false;
    }
  }
  return !path.empty() && path.front() == pattern.front() && path_glob(pattern.substr(1), path.substr(1));
}
}  // namespace

Result<std::filesystem::path> check_openable_path(const std::filesystem::path& path,
                                                  const std::vector<std::string>& scope) {
  std::error_code ec;
  // Links and ".." are resolved before matching, so a link inside the scope is judged by its
  // target. canonical fails for a path that does not exist, which is refused here.
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return fail("Not allowed to open path " + path.string());
  bool allowed = false;
  for (const auto& p : scope) allowed = allowed || path_glob(p, real.string());
  if (!allowed) return fail("Not allowed to open path " + path.string());
  // A folder in scope is accepted here, before the launcher and content type tests, which concern
  // files.
  if (std::filesystem::is_directory(real, ec)) return real;
  if (real.extension() == ".desktop") return fail("Not allowed to open path " + path.string() + ": a launcher");
  // The type the desktop picks the handler by: for a name that tells little (a received file
  // without an extension) it reads the bytes, so an executable named "invoice" is a program.
  GFile* file = g_file_new_for_path(real.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  // The string belongs to info, so info may be released only after the last use of type.
  const char* type = info ? g_file_info_get_content_type(info) : nullptr;
  if (!type) {
    if (info) g_object_unref(info);
    return fail("Not allowed to open path " + path.string() + ": its type is unknown");
  }
  bool exec = g_content_type_can_be_executable(type);
  // Plain text can be a script, but opening it shows it in an editor; only program types
  // are refused.
  bool text = g_content_type_is_a(type, "text/plain") && !g_content_type_is_a(type, "application/x-shellscript");
  g_object_unref(info);
  if (exec && !text) return fail("Not allowed to open path " + path.string() + ": a program");
  return real;
}

}  // namespace avelin::shell
