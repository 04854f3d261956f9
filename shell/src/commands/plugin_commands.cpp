/*
 * Answers the page's plugin commands for the settings store, the log, the opener, the clipboard
 * and a few window calls. Each is a callback registered under its "plugin:" name that reads the
 * arguments it needs from the call's JSON and resolves or rejects the reply. Most settle it before
 * returning; opening something and reading clipboard text move it into a shared object that a
 * later callback can settle. Store callbacks keep a plain pointer to the shell state, which must
 * outlive them, while opener and clipboard callbacks share ownership of the plugin set.
 */
#include "commands/plugin_commands.hpp"

#include <boost/json.hpp>

#include "base/log.hpp"
#include "files/settings.hpp"
#include "runtime_capabilities.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace json = boost::json;

namespace {

// Arguments that are not an object, a missing key and a value of another type all give nullopt, so
// callers cannot tell them apart. Nothing is converted: the number 5 is not taken as "5".
std::optional<std::string> text_arg(const webview::CommandCall& call, std::string_view key) {
  const auto* o = call.args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

void reject(webview::CommandCall& call, std::string text) { call.reply.reject(json::string(text)); }

// The page hears of the launch itself: a type or scheme the desktop has no program for is
// refused with the desktop's reason rather than passed as opened.
webview::Launched launched_reply(std::shared_ptr<webview::Reply> reply) {
  // The callback shares the reply with the command that started the launch, which keeps it alive
  // until the result arrives.
  return [reply = std::move(reply)](Result<void> r) {
    if (r) reply->resolve(nullptr);
    else reply->reject(json::string(r.error().to_string()));
  };
}

// The one store the page may reach is config.json.
bool store_ok(webview::CommandCall& call, ShellState& state) {
  // The comparison is exact, so "./config.json" is refused. When this returns false the call has
  // already been rejected, and the caller must return without answering again.
  auto path = text_arg(call, "path");
  if (!state.config || !path || *path != "config.json") {
    reject(call, "store not found");
    return false;
  }
  return true;
}

// Every number outside 1 to 4 is logged as an error, so 5, 0, 99 and negative values all end up
// there.
plog::Level log_level(int64_t n) {
  switch (n) {
    case 1: return plog::Level::Trace;
    case 2: return plog::Level::Debug;
    case 3: return plog::Level::Info;
    case 4: return plog::Level::Warn;
    default: return plog::Level::Error;
  }
}

}  // namespace

void register_plugin_commands(ShellState& state, std::shared_ptr<PluginSet> plugins) {
  webview::App& app = *state.app;
  ShellState* s = &state;

  app.add_command("plugin:store|get_store", [s](webview::CommandCall& call) {
    if (store_ok(call, *s)) call.reply.resolve(json::value("config.json"));
  });
  app.add_command("plugin:store|entries", [s](webview::CommandCall& call) {
    if (!store_ok(call, *s)) return;
    // Each entry becomes a two-element array, so a store holding one theme setting answers
    // [["activeTheme", "dark"]].
    json::array out;
    for (auto& [k, v] : s->config->entries()) out.push_back(json::array{json::string(k), v});
    call.reply.resolve(out);
  });
  app.add_command("plugin:store|get", [s](webview::CommandCall& call) {
    if (!store_ok(call, *s)) return;
    auto key = text_arg(call, "key");
    if (!key) return reject(call, "missing key");
    auto v = s->config->get(*key);
    // The second element tells an absent key from a stored null: [null, false] against [null,
    // true].
    call.reply.resolve(json::array{v ? *v : json::value(nullptr), bool(v)});
  });
  // A change the page makes is saved before it is answered: one the file cannot keep fails
  // the call and is taken back, instead of looking done until the next start.
  app.add_command("plugin:store|set", [s](webview::CommandCall& call) {
    if (!store_ok(call, *s)) return;
    auto key = text_arg(call, "key");
    const auto* v = call.args.as_object().if_contains("value");
    // `v` is a pointer to the value, so a JSON null passes as something to store; only an absent
    // "value" is refused.
    if (!key || !v) return reject(call, "missing key or value");
    auto r = save_setting(*s->config, *key, *v);
    if (r) call.reply.resolve(nullptr);
    else reject(call, r.error().to_string());
  });
  app.add_command("plugin:store|delete", [s](webview::CommandCall& call) {
    if (!store_ok(call, *s)) return;
    auto key = text_arg(call, "key");
    if (!key) return reject(call, "missing key");
    // An empty optional in place of a value asks for removal, and the result of save_setting
    // becomes the page's answer.
    auto r = save_setting(*s->config, *key, std::nullopt);
    if (r) call.reply.resolve(*r);
    else reject(call, r.error().to_string());
  });
  app.add_command("plugin:store|save", [s](webview::CommandCall& call) {
    if (!store_ok(call, *s)) return;
    auto r = s->config->save();
    if (r) call.reply.resolve(nullptr);
    else reject(call, r.error().to_string());
  });

  app.add_command("plugin:log|log", [](webview::CommandCall& call) {
    const auto* o = call.args.if_object();
    // Level 3 (Info) stands in when the level is missing or not an integer. This command never
    // rejects: a missing message is logged as an empty one under the given or default location.
    int64_t level = 3;
    if (const auto* l = o ? o->if_contains("level") : nullptr; l && l->is_int64()) level = l->get_int64();
    std::string location = "webview", message;
    if (auto loc = text_arg(call, "location")) location = *loc;
    if (auto m = text_arg(call, "message")) message = *m;
    plog::write(log_level(level), location, message);
    call.reply.resolve(nullptr);
  });

  app.add_command("plugin:opener|open_url", [plugins](webview::CommandCall& call) {
    auto url = text_arg(call, "url");
    if (!url) return reject(call, "missing url");
    // From here on the answer must go through `reply`, since the call's own reply has been moved
    // from. That is why the argument is checked first, while reject(call) still works.
    auto reply = std::make_shared<webview::Reply>(std::move(call.reply));
    auto r = plugins->opener->open_url(*url, launched_reply(reply));
    // An error returned directly is answered here; otherwise the page waits for the launch
    // callback.
    if (!r) reply->reject(json::string(r.error().to_string()));
  });
  app.add_command("plugin:opener|open_path", [plugins](webview::CommandCall& call) {
    auto path = text_arg(call, "path");
    if (!path) return reject(call, "missing path");
    // What gets opened is the path this check returns, not the text the page sent.
    auto real = check_openable_path(*path, plugins->open_paths);
    if (!real) return reject(call, real.error().to_string());
    auto reply = std::make_shared<webview::Reply>(std::move(call.reply));
    auto r = plugins->opener->open_path(*real, launched_reply(reply));
    if (!r) reply->reject(json::string(r.error().to_string()));
  });

  app.add_command("plugin:clipboard-manager|read_text", [plugins](webview::CommandCall& call) {
    auto reply = std::make_shared<webview::Reply>(std::move(call.reply));
    // An empty string is a valid answer and resolves; only nullopt, meaning no text was delivered,
    // rejects.
    plugins->clipboard->read_text([reply](std::optional<std::string> t) {
      if (t) reply->resolve(json::value(*t));
      else reply->reject(json::string("The clipboard contents were not available in the requested format"));
    });
  });
  app.add_command("plugin:clipboard-manager|write_text", [plugins](webview::CommandCall& call) {
    auto text = text_arg(call, "text");
    if (!text) return reject(call, "missing text");
    // The page is answered as soon as the text has been handed over; no result is looked at.
    plugins->clipboard->write_text(*text);
    call.reply.resolve(nullptr);
  });
  // Rejects each call; a picture file gets into the clipboard through copy_image_to_clipboard
  // instead.
  app.add_command("plugin:clipboard-manager|write_image", [](webview::CommandCall& call) {
    reject(call, "not implemented yet");
  });

  // Event subscriptions and window decorations of other platforms: accepted, nothing to do.
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|set_badge_count",
                           "plugin:window|set_overlay_icon"}) {
    app.add_command(name, [](webview::CommandCall& call) { call.reply.resolve(nullptr); });
  }
  // Both window calls resolve without touching the window, so the page sees success and nothing
  // moves or resizes from here.
  app.add_command("plugin:window|start_dragging", [](webview::CommandCall& call) { call.reply.resolve(nullptr); });
  app.add_command("plugin:window|toggle_maximize", [](webview::CommandCall& call) { call.reply.resolve(nullptr); });
}

}  // namespace avelin::shell
