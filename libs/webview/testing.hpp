// Test-only hooks (the build option AVELIN_WEBVIEW_TEST_HOOK; release builds have none):
// run a script in a view and read its JSON result, take a PNG of what the view shows, and
// drive the GTK loop until a condition holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "webview/webview.hpp"

namespace avelin::webview::testing {

// `body` is the body of an async function in the page's world; its result (awaited when it
// is a promise) comes back as JSON. A thrown error fails with its text.
void eval(View& view, std::string body, std::function<void(Result<Json>)> done);
// A PNG of the visible part of the view.
void snapshot(View& view, std::function<void(Result<std::vector<uint8_t>>)> done);

// Iterates the GTK loop (on the GTK thread) until `pred` holds.
void pump_until(const std::function<bool()>& pred);
// eval() and snapshot() waited for with pump_until.
Result<Json> eval_wait(View& view, std::string body);
Result<std::vector<uint8_t>> snapshot_wait(View& view);

}  // namespace avelin::webview::testing
