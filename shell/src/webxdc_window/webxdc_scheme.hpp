// The `webxdc` scheme of the app windows' contexts: the app's own files from its archive and
// the bridge script "/webxdc.js", every answer with the same three security headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "webview/webview.hpp"

namespace avelin::shell {

struct ShellState;

const std::string& webxdc_csp();
const std::string& webxdc_permissions_policy();
// A fresh header list with the policy, "nosniff" and the permissions policy.
webview::Headers add_webxdc_response_headers();
// By the last segment's extension, without regard to case; PDF and unknown ones are served
// as "application/octet-stream".
std::string webxdc_mime_type(std::string_view path);
// The four template values; texts enter as arrays of their UTF-8 bytes, never as quoted text.
std::string fill_webxdc_bridge(std::string script, std::string_view self_addr, std::string_view self_name,
                               uint64_t send_update_interval, uint64_t send_update_max_size);
std::string utf8_byte_array(std::string_view text);

// The scheme handler: refuses every view whose label does not mark a webxdc window, and
// serves the others from a task of the runtime.
void webxdc_protocol(ShellState& state, webview::SchemeRequest request, webview::Responder responder);

}  // namespace avelin::shell
