// The constants fixed when the program is built.
#pragma once

namespace avelin::shell::build_info {

inline constexpr const char* kVersion = "2.35.0";
inline constexpr const char* kGitRef = "refs/tags/v2.35.0";
inline constexpr const char* kBuildTimestamp = "1766495526850";  // ms since 1970, UTC
// The window framework's version as the pages and the banner name it.
inline constexpr const char* kFrameworkVersion = "2.9.4";
inline constexpr const char* kProductName = "avelin-korvel";
inline constexpr const char* kAppId = "org.avelin.KorvelDesktop";

}  // namespace avelin::shell::build_info
