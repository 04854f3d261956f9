// Shell commands: the table of every command the pages may name, how each decodes its
// arguments, and whether it runs at once inside the dispatcher or as a task. Modules add
// their commands by a registration object at namespace scope:
//
//   static const shell::TaskCommand cmd{"write_temp_file", [](shell::CommandEnv env)
//       -> async::Awaitable<shell::CommandResult> {
//     CMD_CO_TRY(auto name, env.args.text("name"));
//     ...
//   }};
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::webview {
struct CommandCall;
class View;
class Channel;
}  // namespace avelin::webview

namespace avelin::shell {

struct ShellState;

// A failure is a text, answered to the page as a JSON string.
using CommandResult = std::expected<boost::json::value, std::string>;
template <class T>
using Decoded = std::expected<T, std::string>;

// Early return of a failure, like the core's AV_TRY (base/error.hpp), for the shell's
// answers and decoded arguments, whose failure is a text:
//   CMD_TRY(auto id, env.args.u32("id"));      // declares id, or returns the failure as it is
//   CMD_TRY(id, env.args.u32("id"));           // assigns to an existing id
//   CMD_CHECK(validate(x));                    // only the failure matters
//   CMD_TRY_TEXT(auto f, temp_folder(state));  // a core Result: its error's whole text
// In coroutines the same with CMD_CO_ in front.
#define CMD_TRY_IMPL_(RET, decl, expr, ...)                                        \
  auto AV_TMP_ = (expr);                                                           \
  if (!AV_TMP_) RET ::std::unexpected(::std::move(AV_TMP_).error() __VA_ARGS__); \
  decl = ::std::move(*AV_TMP_)
#define CMD_CHECK_IMPL_(RET, expr, ...)                                              \
  do {                                                                               \
    auto cmd_r_ = (expr);                                                            \
    if (!cmd_r_) RET ::std::unexpected(::std::move(cmd_r_).error() __VA_ARGS__); \
  } while (0)
#define CMD_TRY(decl, expr) CMD_TRY_IMPL_(return, decl, expr)
#define CMD_TRY_TEXT(decl, expr) CMD_TRY_IMPL_(return, decl, expr, .to_string())
#define CMD_CHECK(expr) CMD_CHECK_IMPL_(return, expr)
#define CMD_CHECK_TEXT(expr) CMD_CHECK_IMPL_(return, expr, .to_string())
#define CMD_CO_TRY(decl, expr) CMD_TRY_IMPL_(co_return, decl, expr)
#define CMD_CO_TRY_TEXT(decl, expr) CMD_TRY_IMPL_(co_return, decl, expr, .to_string())
#define CMD_CO_CHECK(expr) CMD_CHECK_IMPL_(co_return, expr)
#define CMD_CO_CHECK_TEXT(expr) CMD_CHECK_IMPL_(co_return, expr, .to_string())

// The call's JSON object, read with the dispatcher's failure texts:
//   "command NAME missing required key KEY"
//   "invalid args `KEY` for command `NAME`: MESSAGE"
class CommandArgs {
 public:
  CommandArgs(std::string command, boost::json::value args);
  Decoded<std::string> text(std::string_view key) const;
  // Absent or null: nothing.
  Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
  Decoded<bool> boolean(std::string_view key) const;
  Decoded<uint32_t> u32(std::string_view key) const;
  Decoded<uint64_t> u64(std::string_view key) const;
  Decoded<boost::json::value> json(std::string_view key) const;
  Decoded<std::vector<std::string>> texts(std::string_view key) const;
  // One of `values`, compared case-sensitively.
  Decoded<std::string> one_of(std::string_view key, std::initializer_list<std::string_view> values) const;
  // The value under `key`, which must be present (null allowed).
  Decoded<const boost::json::value*> present(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view message) const;
  const boost::json::value& raw() const { return args_; }
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  boost::json::value args_;
};

struct CommandEnv {
  ShellState& state;
  std::string name;
  std::string window_label;
  std::string view_label;
  std::weak_ptr<webview::View> view;
  CommandArgs args;
  uint64_t page_generation = 0;  // of the calling page
  // At-once commands only (null in a task): the call itself.
  webview::CommandCall* call = nullptr;
  // The channel handle the page passed under `key`, bound to the calling page.
  Result<webview::Channel> channel(std::string_view key) const;
};

using AtOnceBody = std::function<CommandResult(CommandEnv&)>;
using TaskBody = std::function<async::Awaitable<CommandResult>(CommandEnv)>;

struct AtOnceCommand {
  AtOnceCommand(std::string name, AtOnceBody body);
};
struct TaskCommand {
  TaskCommand(std::string name, TaskBody body);
};

enum class Runs { AtOnce, Task };

// The command names the shell answers, in table order, with how each runs.
struct CommandInfo {
  std::string_view name;
  Runs runs;
};
const std::vector<CommandInfo>& command_table();

// Whether a module registered a body for the name (else it answers "not implemented yet").
bool has_body(std::string_view name);

// The framework's command handler: finds the command, runs it or starts its task; false for
// a name that is not in the table.
bool invoke_handler(ShellState& state, webview::CommandCall& call);

// Runs a command as the dispatcher would, for tests and benchmarks: the answer, or the
// failure text.
async::Awaitable<CommandResult> run_command(ShellState& state, std::string name, boost::json::value args,
                                            std::string window_label = "main");

}  // namespace avelin::shell
