// Test-only hooks (the build option AVELIN_WEBVIEW_TEST_HOOK; release builds have none):
// run a script in a view and read its JSON result, take a PNG of what the view shows, and
// drive the GTK loop until a condition holds.
#pragma once

#include <chrono>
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
// Calls `done` once what the page shows now is on the screen: the page has painted it, its
// window has painted a frame after that, and the display server has taken the drawing (so
// a picture of the screen taken next shows it). No frame after `give_up` is an error. GTK
// thread.
void painted(View& view, std::function<void(Result<void>)> done,
             std::chrono::milliseconds give_up = std::chrono::minutes(1));

// Calls `received` on the GTK thread each time a script of the view's page posts a message to
// `window.webkit.messageHandlers[name]`, past the framework's command channel, as a bare
// WebKitGTK page tells its program. GTK thread.
void on_page_message(View& view, const std::string& name, std::function<void()> received);

// What the engine holds for the view: {uri, title, loading, javascript, javascript_markup,
// ephemeral, commands, gl_compositing, allowed_schemes (null: no filter)}. GTK thread.
Json describe(View& view);
// A press and release of the left button at (x, y) of the view, as the display server
// delivers them (so a page sees a user's click). GTK thread.
Result<void> click(View& view, int x, int y);
// A press and release of the key with that keyval (a GDK key name such as "v") while the
// modifiers (GdkModifierType bits, e.g. Control) are held, sent to the view's window as the
// display server delivers them. GTK thread.
Result<void> press_key(View& view, const std::string& key, unsigned modifiers);
// The message dialogs on screen: [{title, text, secondary}], oldest first; answering one
// with OK (true) or cancel. GTK thread.
Json message_dialogs();
Result<void> answer_message_dialog(size_t index, bool ok);

// Iterates the GTK loop (on the GTK thread) until `pred` holds.
void pump_until(const std::function<bool()>& pred);
// The same, giving up after `give_up`: false then. `pred` is looked at after each event
// and at least every 100 ms.
bool pump_within(const std::function<bool()>& pred, std::chrono::milliseconds give_up);
// eval() and snapshot() waited for with pump_until. An answer that has not come after
// `give_up` is an error, so a test fails with a message instead of waiting for ever: a load
// that replaces the page can drop the answer (a caller expecting one asks again with a short
// bound), and so can a fault that leaves a request unanswered.
Result<Json> eval_wait(View& view, std::string body,
                       std::chrono::milliseconds give_up = std::chrono::minutes(1));
Result<std::vector<uint8_t>> snapshot_wait(View& view,
                                           std::chrono::milliseconds give_up = std::chrono::minutes(1));

}  // namespace avelin::webview::testing
