/*
 * Formats the version text, four lines each ending in a newline, from the build constants, the
 * core's version and release date, and the webview version the caller passes.
 */
#include <fmt/format.h>

#include "build_info.hpp"
#include "api/shell_facade.hpp"
#include "run_config.hpp"

namespace avelin::shell {

std::string version_banner(std::string_view webview_version) {
  return fmt::format(
      "Orvane Korvel {} (git: {}, built on {})\nBrisko Core: {} (released on {})\nKorvel: {}\n"
      "Webview: {}\n",
      build_info::kVersion, build_info::kGitRef, build_time_text(build_info::kBuildTimestamp),
      api::shell_facade::core_version(), api::shell_facade::core_release_date(), build_info::kFrameworkVersion, webview_version);
}

}  // namespace avelin::shell
