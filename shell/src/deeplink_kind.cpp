#include "deeplink_kind.hpp"

#include <cctype>

#include "base/percent.hpp"

namespace avelin::shell {

std::string_view deep_link_scheme(std::string_view link) {
  auto colon = link.find(':');
  return colon == std::string_view::npos ? link : link.substr(0, colon);
}

std::string deep_link_for_log(std::string_view link) {
  // A link, as opposed to a file path: it starts with a scheme (RFC 3986).
  auto colon = link.find(':');
  bool is_link = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(link[0]));
  for (size_t i = 1; is_link && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(link[i]);
    is_link = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!is_link) return std::string(link);
  auto cut = link.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(link);
  return std::string(link.substr(0, cut + 1)) + "[redacted]";
}

DeepLinkKind classify_deep_link(std::string_view link) {
  std::string_view scheme = deep_link_scheme(link);
  DeepLinkKind k{DeepLinkKind::Unsupported, false, {}, {}};
  if (scheme == "openpgp4fpr" || scheme == "avaccount" || scheme == "avlogin" || scheme == "mailto") {
    k.kind = DeepLinkKind::Page;
    return k;
  }
  if (scheme == "https" && link.starts_with(kInviteLinkBase)) {
    k.kind = DeepLinkKind::Page;
    return k;
  }
  if (scheme == "avnotification") {
    k.kind = DeepLinkKind::Notification;
    return k;
  }
  k.unknown_scheme = scheme != "file";
  if (link.ends_with(".xdc")) {
    if (scheme == "file") {
      if (!link.starts_with("file://")) {
        k.error = "failed to remove file scheme prefix from " + std::string(link);
        return k;
      }
      // A file URL names its path percent-encoded.
      k.path = percent::decode(link.substr(7));
      if (k.path.starts_with("localhost/")) k.path.erase(0, 9);
    } else {
      k.path = std::string(link);
    }
    k.kind = DeepLinkKind::Webxdc;
    return k;
  }
  k.error = deep_link_for_log(link) + " does not seem to match any supported deeplink format";
  return k;
}

Result<std::filesystem::path> resolve_webxdc_path(std::string_view text,
                                                  const std::optional<std::filesystem::path>& working_dir) {
  std::filesystem::path p{std::string(text)};
  if (p.is_absolute()) return p;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return fail(ec.message());
  return (working_dir ? *working_dir : cwd) / p;
}

}  // namespace avelin::shell
