// Content security policies as directives with their sources, and the rewrite that gives
// every custom-scheme source (avblob:, ipc:, ...) its localhost origin over http as well
// ("http://avblob.localhost"), the form some web views address a custom scheme by.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace avelin::shell {

// Directive name and its sources, in the policy's order.
using Csp = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Directives split at ";", name and sources at blanks; empty directives are dropped.
Csp parse_csp(std::string_view text);
std::string csp_text(const Csp& csp);

// Fails when the policy already names a ".localhost" source: those are added here only.
Result<Csp> add_localhost_sources_to_csp(Csp csp);

}  // namespace avelin::shell
