// The forms a deep link can take, decided from its text alone (no files, no windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin::shell {

inline constexpr std::string_view kInviteLinkBase = "https://i.avelin.chat/";

struct DeepLinkRequest {
  std::string deep_link;
  std::optional<std::filesystem::path> working_dir;
};

// The text before the first ":" (the whole text without one).
std::string_view deep_link_scheme(std::string_view link);

// The link as the log may show it: its query and fragment give way to "[redacted]", since
// invitations, login and account codes carry tokens and passwords there and mail links the
// recipients and text of a mail. Texts without a scheme (file paths) are returned as they are.
std::string deep_link_for_log(std::string_view link);

// What a deep link is, decided from its text alone.
struct DeepLinkKind {
  enum Kind { Page, Notification, Webxdc, Unsupported } kind;
  bool unknown_scheme = false;  // logged before the ".xdc" test
  std::string path;             // Webxdc: the path text ("file://" removed)
  std::string error;            // Unsupported, or a "file" link without "file://"
};
DeepLinkKind classify_deep_link(std::string_view link);

// Resolves a webxdc path text: absolute as is, relative against `working_dir` (or the
// process's current folder).
Result<std::filesystem::path> resolve_webxdc_path(std::string_view path,
                                                  const std::optional<std::filesystem::path>& working_dir);

}  // namespace avelin::shell
