// The temp-file commands of the main window.
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "commands/registry.hpp"
#include "files/shell_files.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {

namespace {

namespace fs = std::filesystem;
using async::Awaitable;

// Lambdas given to spawn_blocking are named first: g++ 12 destroys one made inside a
// co_await expression twice.

// A path argument that may not climb out with "..": refused while decoding.
Decoded<fs::path> safe_path(const CommandArgs& args, std::string_view key) {
  // Looks at the text alone. Whether the path lies in a permitted folder is decided later by the
  // TempFolder method that receives it.
  CMD_TRY(auto text, args.text(key));
  if (has_parent_component(text)) return std::unexpected(args.invalid(key, "path contains a parent directory component"));
  return fs::path(text);
}

// A failure goes back as the error's text, a success as a JSON string holding the file's path.
CommandResult answer(const Result<std::string>& r) {
  if (!r) return std::unexpected(r.error().to_string());
  return boost::json::value(*r);
}

// The arguments are decoded before the folder is requested, so a malformed call does not open it.
// The job owns copies of both strings and a share of the folder, and so does not depend on the
// coroutine's locals.
const TaskCommand write_temp_file_cmd{"write_temp_file", [](CommandEnv env) -> Awaitable<CommandResult> {
  CMD_CO_TRY(auto name, env.args.text("name"));
  CMD_CO_TRY(auto content, env.args.text("content"));
  CMD_CO_TRY_TEXT(auto folder, temp_folder(env.state));
  auto f = folder;
  auto write = [f, n = name, c = content] { return f->write_temp_file(n, c); };
  auto r = co_await async::spawn_blocking(std::move(write));
  co_return answer(r);
}};

// The base64 text is decoded inside the blocking job, so malformed content comes back through
// answer() as a Base64Decode error.
const TaskCommand write_temp_file_from_base64_cmd{
    "write_temp_file_from_base64", [](CommandEnv env) -> Awaitable<CommandResult> {
      CMD_CO_TRY(auto name, env.args.text("name"));
      CMD_CO_TRY(auto content, env.args.text("content"));
      CMD_CO_TRY_TEXT(auto folder, temp_folder(env.state));
      auto f = folder;
      auto write = [f, n = name, c = content] { return f->write_temp_file_from_base64(n, c); };
      auto r = co_await async::spawn_blocking(std::move(write));
      co_return answer(r);
    }};

// "fileName" does not pass through safe_path because create_tmp_file refuses parent components
// itself.
const TaskCommand copy_blob_cmd{
    "copy_blob_file_to_internal_tmp_dir", [](CommandEnv env) -> Awaitable<CommandResult> {
      CMD_CO_TRY(auto name, env.args.text("fileName"));
      CMD_CO_TRY(auto source, safe_path(env.args, "sourcePath"));
      if (!env.state.avelin) co_return std::unexpected(std::string("the accounts are not loaded yet"));
      // The directory is read before the job starts and captured as a string, so the job never
      // touches env.state.
      std::string accounts_dir = env.state.avelin->accounts_dir();
      CMD_CO_TRY_TEXT(auto folder, temp_folder(env.state));
      auto f = folder;
      auto copy = [f, n = name, s = source, accounts_dir] { return f->copy_blob_file(n, s, accounts_dir); };
      auto r = co_await async::spawn_blocking(std::move(copy));
      co_return answer(r);
    }};

// Success answers null. Deleting the same file twice gives an Io error the second time, since the
// path no longer resolves.
const TaskCommand remove_temp_file_cmd{"remove_temp_file", [](CommandEnv env) -> Awaitable<CommandResult> {
  CMD_CO_TRY(auto path, safe_path(env.args, "path"));
  CMD_CO_TRY_TEXT(auto folder, temp_folder(env.state));
  auto f = folder;
  auto remove = [f, p = path] { return f->remove_temp_file(p); };
  CMD_CO_CHECK_TEXT(co_await async::spawn_blocking(std::move(remove)));
  co_return boost::json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
