#include "commands/registry.hpp"

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "state/shell_state.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace json = boost::json;

namespace {

std::string shown(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: return "floating point `" + json::serialize(v) + "`";
    case json::kind::string: return "string " + json::serialize(v);
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  return "value";
}

std::string invalid_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + shown(v) + ", expected " + std::string(expected);
}

struct Registry {
  std::mutex mu;
  std::map<std::string, AtOnceBody, std::less<>> at_once;
  std::map<std::string, TaskBody, std::less<>> tasks;
};
Registry& registry() {
  static Registry r;
  return r;
}

void twice(const std::string& name) {
  std::fprintf(stderr, "command registered twice: %s\n", name.c_str());
  std::abort();
}

const CommandInfo* find_command(std::string_view name) {
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

CommandResult not_implemented() { return std::unexpected(std::string("not implemented yet")); }

void answer(webview::Reply& reply, const CommandResult& r) {
  if (r) reply.resolve(*r);
  else reply.reject(json::string(r.error()));
}

}  // namespace

CommandArgs::CommandArgs(std::string command, json::value args)
    : command_(std::move(command)), args_(std::move(args)) {}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(message);
}

Decoded<const json::value*> CommandArgs::present(std::string_view key) const {
  const json::object* o = args_.if_object();
  const json::value* v = o ? o->if_contains(key) : nullptr;
  if (!v) return std::unexpected("command " + command_ + " missing required key " + std::string(key));
  return v;
}

Decoded<std::string> CommandArgs::text(std::string_view key) const {
  CMD_TRY(auto v, present(key));
  if (!v->is_string()) return std::unexpected(invalid(key, invalid_type(*v, "a string")));
  return std::string(v->get_string());
}

Decoded<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const json::object* o = args_.if_object();
  const json::value* v = o ? o->if_contains(key) : nullptr;
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(key, invalid_type(*v, "a string")));
  return std::optional<std::string>(std::string(v->get_string()));
}

Decoded<bool> CommandArgs::boolean(std::string_view key) const {
  CMD_TRY(auto v, present(key));
  if (!v->is_bool()) return std::unexpected(invalid(key, invalid_type(*v, "a boolean")));
  return v->get_bool();
}

Decoded<uint64_t> CommandArgs::u64(std::string_view key) const {
  CMD_TRY(auto v, present(key));
  const json::value& x = *v;
  if (x.is_uint64()) return x.get_uint64();
  if (x.is_int64()) {
    if (x.get_int64() < 0)
      return std::unexpected(invalid(key, "invalid value: integer `" + std::to_string(x.get_int64()) + "`, expected u64"));
    return uint64_t(x.get_int64());
  }
  return std::unexpected(invalid(key, invalid_type(x, "u64")));
}

Decoded<uint32_t> CommandArgs::u32(std::string_view key) const {
  CMD_TRY(auto v, present(key));
  const json::value& x = *v;
  if (x.is_int64() || x.is_uint64()) {
    bool neg = x.is_int64() && x.get_int64() < 0;
    uint64_t n = neg ? 0 : (x.is_uint64() ? x.get_uint64() : uint64_t(x.get_int64()));
    if (neg || n > 0xffffffffu)
      return std::unexpected(invalid(key, "invalid value: integer `" + json::serialize(x) + "`, expected u32"));
    return uint32_t(n);
  }
  return std::unexpected(invalid(key, invalid_type(x, "u32")));
}

Decoded<json::value> CommandArgs::json(std::string_view key) const {
  CMD_TRY(auto v, present(key));
  return *v;
}

Decoded<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
  CMD_TRY(auto v, present(key));
  if (!v->is_array()) return std::unexpected(invalid(key, invalid_type(*v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& e : v->get_array()) {
    if (!e.is_string()) return std::unexpected(invalid(key, invalid_type(e, "a string")));
    out.emplace_back(e.get_string());
  }
  return out;
}

Decoded<std::string> CommandArgs::one_of(std::string_view key,
                                         std::initializer_list<std::string_view> values) const {
  CMD_TRY(auto v, present(key));
  if (!v->is_string()) return std::unexpected(invalid(key, invalid_type(*v, "a string")));
  std::string s(v->get_string());
  for (auto allowed : values)
    if (s == allowed) return s;
  std::string expected;
  for (auto allowed : values) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(allowed) + "`";
  }
  return std::unexpected(invalid(key, "unknown variant `" + s + "`, expected one of " + expected));
}

Result<webview::Channel> CommandEnv::channel(std::string_view key) const {
  webview::CommandCall tmp{name, args.raw(), window_label, view_label, view, page_generation,
                           webview::Reply(nullptr)};
  return tmp.channel(key);
}

AtOnceCommand::AtOnceCommand(std::string name, AtOnceBody body) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (r.at_once.contains(name) || r.tasks.contains(name)) twice(name);
  r.at_once.emplace(std::move(name), std::move(body));
}

TaskCommand::TaskCommand(std::string name, TaskBody body) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (r.at_once.contains(name) || r.tasks.contains(name)) twice(name);
  r.tasks.emplace(std::move(name), std::move(body));
}

const std::vector<CommandInfo>& command_table() {
  using enum Runs;
  static const std::vector<CommandInfo> table = {
      {"greet", AtOnce},
      {"set_main_window_channels", Task},
      {"get_frontend_run_config", AtOnce},
      {"avelin_jsonrpc_request", AtOnce},
      {"ui_ready", Task},
      {"ui_frontend_ready", Task},
      {"get_current_logfile", AtOnce},
      {"get_current_logfile_content", Task},
      {"copy_image_to_clipboard", AtOnce},
      {"get_autostart_state", AtOnce},
      {"get_app_path", AtOnce},
      // a task: the clipboard is read without blocking the GTK thread, which owns the selection
      {"get_clipboard_image_as_data_uri", Task},
      {"download_file", Task},
      {"show_open_file_dialog", Task},
      {"get_locale_data", Task},
      {"change_lang", Task},
      {"write_temp_file_from_base64", Task},
      {"write_temp_file", Task},
      {"remove_temp_file", Task},
      {"copy_blob_file_to_internal_tmp_dir", Task},
      {"copy_background_image_file", Task},
      {"on_webxdc_message_changed", Task},
      {"on_webxdc_message_deleted", Task},
      {"on_webxdc_status_update", Task},
      {"on_webxdc_realtime_data", Task},
      {"delete_webxdc_account_data", Task},
      {"close_all_webxdc_instances", Task},
      {"open_webxdc", Task},
      {"send_webxdc_update", Task},
      {"get_webxdc_updates", Task},
      {"join_webxdc_realtime_channel", Task},
      {"leave_webxdc_realtime_channel", Task},
      {"send_webxdc_realtime_data", Task},
      {"register_webxdc_channel", Task},
      {"webxdc_send_to_chat", Task},
      {"show_notification", Task},
      {"clear_all_notifications", Task},
      {"clear_notifications", Task},
      {"get_runtime_info", AtOnce},
      {"change_desktop_settings_apply_side_effects", Task},
      {"open_help_window", Task},
      {"open_html_window", Task},
      {"get_html_window_info", AtOnce},
      {"html_email_open_menu", AtOnce},
      {"html_email_set_load_remote_content", Task},
      {"update_tray_icon_badge", Task},
      {"get_available_themes", Task},
      {"get_theme", Task},
      {"get_current_active_theme_address", AtOnce},
      {"check_media_permission", AtOnce},
      {"request_media_permission", Task},
      {"drag_file_out", Task},
      {"drafts_flushed", AtOnce},
  };
  return table;
}

bool has_body(std::string_view name) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  return r.at_once.contains(name) || r.tasks.contains(name);
}

namespace {

// A body registered for the name (either kind); none: the stand-in.
struct Found {
  AtOnceBody at_once;
  TaskBody task;
};
Found body_of(std::string_view name) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  Found f;
  if (auto it = r.at_once.find(name); it != r.at_once.end()) f.at_once = it->second;
  if (auto it = r.tasks.find(name); it != r.tasks.end()) f.task = it->second;
  return f;
}

async::Awaitable<void> run_task_command(TaskBody body, CommandEnv env, webview::Reply reply) {
  // (no co_await inside ?: here: GCC 12 frees the temporaries of such an expression twice)
  CommandResult r = not_implemented();
  if (body) r = co_await body(std::move(env));
  answer(reply, r);
}

}  // namespace

bool invoke_handler(ShellState& state, webview::CommandCall& call) {
  const CommandInfo* info = find_command(call.name);
  if (!info) return false;
  Found f = body_of(call.name);
  CommandEnv env{state, call.name, call.window_label, call.view_label, call.view,
                 CommandArgs(call.name, call.args), call.page_generation, nullptr};
  if (info->runs == Runs::AtOnce) {
    env.call = &call;
    CommandResult r = f.at_once ? f.at_once(env) : not_implemented();
    answer(call.reply, r);
    return true;
  }
  // A module may register an at-once body for a task command only by mistake; it still
  // runs, as a task, so the table decides how each command runs.
  TaskBody body = f.task;
  if (!body && f.at_once) {
    body = [b = f.at_once](CommandEnv e) -> async::Awaitable<CommandResult> { co_return b(e); };
  }
  async::spawn(*state.runtime, run_task_command(std::move(body), std::move(env), std::move(call.reply)));
  return true;
}

async::Awaitable<CommandResult> run_command(ShellState& state, std::string name, json::value args,
                                            std::string window_label) {
  const CommandInfo* info = find_command(name);
  if (!info) co_return std::unexpected("Command " + name + " not found");
  Found f = body_of(name);
  CommandEnv env{state, name, window_label, window_label, {}, CommandArgs(name, std::move(args)), 0, nullptr};
  if (f.task) co_return co_await f.task(std::move(env));
  if (f.at_once) co_return f.at_once(env);
  co_return not_implemented();
}

}  // namespace avelin::shell
