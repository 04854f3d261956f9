// The plain rules of webxdc app windows: the per-installation secret and the window label,
// the app's URLs, the navigation filter, the title, and the browsing-data folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin {
struct WebxdcAppInfo;
}

namespace avelin::shell {

inline constexpr std::string_view kWebxdcLabelPrefix = "webxdc:";
// The engine's memory limit of an app window's web process, in MiB: it is ended at half as
// much again, so that one app cannot take the machine.
inline constexpr uint32_t kWebxdcMemoryLimitMb = 1024;
inline constexpr std::string_view kWebxdcScheme = "webxdc";
inline constexpr std::string_view kWindowStateSecretStore = ".webxdc-window-state-secret.json";
inline constexpr std::string_view kWindowStateSecretKey = "webxdc-window-state-secret";

// 64 characters of A-Z, a-z, 0-9 from the system's random source.
std::string generate_window_state_secret();
// "webxdc:" + upper-case hex SHA-256 of "SECRET-ACCOUNT-MESSAGE" (71 characters).
std::string webxdc_window_label(std::string_view secret, uint32_t account_id, uint32_t message_id);

// "webxdc://localhost/index.html".
std::string webxdc_index_url();
// The start page with the path, query and fragment of "webxdc://localhost/" + href: the
// origin never changes, and dot segments cannot climb above the root.
Result<std::string> webxdc_app_url(std::string_view href);
// The app URL with its path replaced by "/webxdc.js" (query and fragment kept).
std::string webxdc_close_target(std::string_view app_url);
// Whether `url` has the scheme, host and port of `start`.
bool same_scheme_host_port(std::string_view start, std::string_view url);

// The first `limit` Unicode scalar values, and "…" when the text was longer.
std::string truncate_with_ellipsis(std::string_view text, size_t limit);
// "[DOCUMENT(32) - ]NAME(42) – CHAT".
std::string webxdc_window_title(const WebxdcAppInfo& info, std::string_view chat_name);

// DATA/WebxdcBrowsingData/acc_ID and, per app message, that folder / MESSAGE.
std::filesystem::path webxdc_browsing_data_dir(const std::filesystem::path& data_dir, uint32_t account_id);
std::filesystem::path webxdc_instance_data_dir(const std::filesystem::path& data_dir, uint32_t account_id,
                                               uint32_t message_id);

}  // namespace avelin::shell
