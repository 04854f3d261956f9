/*
 * Installs a chosen picture as a randomly named copy in the background folder and serves such
 * copies to the main window. Installing starts at the command, which hands the file work to a
 * blocking job: make the folder, write the new copy, then look for one older copy to remove.
 * Serving starts at the scheme handler, which checks the window and spawns a task that cuts the
 * request path down to one file name, reads that file in a blocking job and replies with its
 * bytes. Both ways use the same folder lookup and path check, and share no memory state, only the
 * folder.
 */
#include "chat_background_image.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "base/percent.hpp"
#include "base/text.hpp"
#include "commands/registry.hpp"
#include "pages/assets.hpp"
#include "files/account_files.hpp"
#include "files/content_type.hpp"
#include "schemes/registry.hpp"
#include "state/shell_state.hpp"
#include "util/file_names.hpp"
#include "util/open_inside.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChatBackgroundImageTarget = "avelin_korvel_lib::chat_background_image";
constexpr std::string_view kCopyPrefix = "background_";
constexpr size_t kListingBudget = 100;

// A path inside the background folder: its last component is `name`, the one before is
// "background", and none is "..".
Result<void> check_inside(const fs::path& path, std::string_view name) {
  // Iterating a path yields whole components, so a file called "a..b" passes while "a/../b" is
  // refused.
  for (const auto& c : path)
    if (c == "..") return fail("refused the path " + quoted_path(path.native()) + ": it has a \"..\" component");
  // Comparing with the full `name` also catches a name that holds a separator: for "x/y" the
  // path's last component is "y", which differs. The test is on the text of the path and never
  // touches the disk, so links have to be dealt with when the file is opened.
  if (path.filename() != name || path.parent_path().filename() != "background")
    return fail("refused the path " + quoted_path(path.native()) + ": not a file of the background folder");
  return ok();
}

// The extension that a copy keeps: after the last "." of the final component, unless that
// component is a dot file without another dot.
std::string extension_of(std::string_view src_path) {
  auto name = final_file_name(src_path);
  if (!name) return {};
  // "photo.tar.gz" gives "gz", while ".png" (dot at 0) gives nothing. "photo." gives an empty
  // string too, since substr may start right at the end, and the caller then adds no dot.
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name->substr(dot + 1);
}

bool is_old_copy(const fs::path& entry) {
  // The name without its last extension; bad UTF-8 is harmless for a prefix test.
  return entry.filename().stem().string().starts_with(kCopyPrefix);
}

Result<void> write_bytes(const fs::path& to, const std::vector<uint8_t>& bytes) {
  // A failed open leaves the stream in an error state that later writes keep, so one test at the
  // end covers opening, writing and closing. It has to follow close(), because buffered bytes may
  // reach the disk only then.
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) return fail("cannot write " + quoted_path(to.native()));
  return ok();
}

// Removes at most one old copy other than `keep`, looking at no more than 100 entries.
Result<void> remove_one_old_copy(const fs::path& dir, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  size_t budget = kListingBudget;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    // Tested before the entry is looked at, so 100 entries are examined and a 101st ends the
    // search. The new copy and unexpected files use up the budget as well. Giving up still counts
    // as success, because the new picture is already in place.
    if (budget == 0) {
      plog::write(plog::Level::Error, kChatBackgroundImageTarget, "can't remove the old file: too many files in the background directory");
      return ok();
    }
    --budget;
    const fs::path entry = it->path();
    // This must come before the prefix test: the new copy carries the same prefix and would
    // otherwise be taken for an old one.
    if (entry.filename() == keep.filename()) continue;  // the copy just written
    if (is_old_copy(entry)) {
      std::error_code rm;
      // remove() returns false without an error when the entry has already gone, and that is
      // logged as a failure too. The first match ends the search either way: with three older
      // copies in the folder, at least two remain after this call.
      if (!fs::remove(entry, rm) || rm)
        plog::write(plog::Level::Error, kChatBackgroundImageTarget, "failed to delete the old chat background image file");
      else
        plog::write(plog::Level::Info, kChatBackgroundImageTarget, "deleted old chat background file " + quoted_path(entry.native()));
      return ok();
    }
    // An unexpected name does not end the search; the loop moves on to the next entry.
    plog::write(plog::Level::Warn, kChatBackgroundImageTarget,
                "wanted to remove the old chat background image file, but found an unexpected file in the directory (" +
                    quoted_path(entry.native()) + "). Proceeding without removing the file.");
  }
  // An iterator that reports an error becomes equal to the end iterator, so a listing that breaks
  // off leaves the loop like a finished one and is told apart here.
  if (ec) return fail(ec.message());
  return ok();
}

// The picture, a regular file of the folder itself: a link there is never followed.
Result<std::vector<uint8_t>> read_whole(const fs::path& dir, const std::string& name) {
  auto fd = open_regular_file_inside(dir, name);
  if (!fd) return fail(std::move(fd.error()).context("cannot open " + quoted_path((dir / name).native())));
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so pieces are appended until a read gives 0,
    // the end of the file. A read interrupted by a signal has delivered nothing and is simply
    // repeated.
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + quoted_path((dir / name).native()) + ": " + std::strerror(errno));
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buf, buf + n);
  }
}

}  // namespace

Result<fs::path> get_background_image_dir(const ShellPaths& paths) {
  // With an empty data folder the join below would give the relative path "background", which
  // depends on the working directory.
  if (paths.data_dir.empty()) return fail("the application data folder is not known");
  return paths.data_dir / "background";
}

std::string background_copy_name(std::string_view src_path) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(kCopyPrefix);
  // Each round draws 16 bytes for the 8 characters wanted. Bytes from 248 up are dropped, so
  // another round is needed only when fewer than 8 of the 16 are usable. A byte of 200 gives 200 %
  // 62 = 14, the letter "O".
  while (name.size() < kCopyPrefix.size() + 8) {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no strong randomness: nothing sound to do
    for (unsigned char c : b)
      if (c < 248 && name.size() < kCopyPrefix.size() + 8) name += kAlphabet[c % 62];  // 248 = 4 * 62, no bias
  }
  if (auto ext = extension_of(src_path); !ext.empty()) name += "." + ext;
  return name;
}

Result<std::string> copy_background_image_file(const fs::path& dir, const AssetTable& assets, std::string_view src_path,
                                               bool is_default_picture) {
  plog::write(plog::Level::Info, kChatBackgroundImageTarget,
              "Copying the new chat background image " + text::quoted(src_path) +
                  " to the backgroud images directory " + quoted_path(dir.native()) + "...");
  std::error_code ec;
  // A folder that already exists makes this return false with `ec` clear, so only a set `ec` is a
  // failure.
  const bool made = fs::create_directory(dir, ec);  // one level: the data folder must exist
  if (ec)
    return fail("failed to create chat background images directory at " + quoted_path(dir.native()) + ": " +
                ec.message());
  if (!made) plog::write(plog::Level::Debug, kChatBackgroundImageTarget, "chat background images directory already exists");
  // Both this test and the one on the finished path run before any file is written.
  if (dir.filename() != "background") return fail("refused the folder " + quoted_path(dir.native()) + ": not named background");
  const std::string name = background_copy_name(src_path);
  const fs::path dest = dir / name;
  AV_CHECK(check_inside(dest, name));
  if (is_default_picture) {
    auto component = final_file_name(src_path);
    if (!component) return fail("invalid src_path " + text::quoted(src_path) + ": no file name");
    if (!text::is_valid_utf8(*component)) return fail("invalid unicode file name " + text::quoted(src_path));
    // The asset is looked up before the destination is opened, so an unknown name leaves no new
    // file behind.
    auto bytes = assets.get("/images/backgrounds/" + *component);
    if (!bytes) return fail("no such default chat background image " + text::quoted(*component));
    if (auto w = write_bytes(dest, *bytes); !w) return fail(std::move(w.error()).context("failed to copy chat background file"));
  } else {
    fs::copy_file(fs::path(std::string(src_path)), dest, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(dest, ec);
      return fail(Error(ec.message()).context("failed to copy chat background file"));
    }
  }
  plog::write(plog::Level::Info, kChatBackgroundImageTarget,
              "Copied the new chat background image " + text::quoted(src_path) + " to " + quoted_path(dest.native()));
  // Only now that the new copy is in place does an old one go.
  AV_CHECK(remove_one_old_copy(dir, dest));
  // Only the name goes back, not the path; the serving side joins it to the folder again.
  return "img: " + name;
}

// The parameters are taken by value because the handler returns while this task may still be
// running. `path` below is a view into `request`, which stays alive in the coroutine's own frame.
async::Awaitable<void> serve_chat_background_image_request(webview::SchemeRequest request,
                                                           webview::Responder responder, Result<fs::path> dir) {
  auto refuse = [&](const std::string& why) {
    std::string text = "Failed to build reply for avchatbgimage protocol: " + why;
    plog::write(plog::Level::Error, kChatBackgroundImageTarget, text);
    responder.fail(text);
  };
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // The whole rest is one name: earlier pieces (and an encoded "/") fall away.
  std::string decoded = percent::decode(path);
  // Validity is tested after decoding, since "%FF" is plain ASCII until it turns into a lone
  // invalid byte. Taking the name after decoding likewise makes "/a%2Fb.png" end up as "b.png".
  if (!text::is_valid_utf8(decoded)) co_return refuse("invalid utf-8 sequence in " + quoted_path(path));
  auto name = final_file_name(decoded);
  if (!name) co_return refuse("invalid file name " + decoded);
  // A folder lookup that failed in the handler is reported here, so it is logged and answered like
  // the other refusals.
  if (!dir) co_return refuse(dir.error().to_string());
  fs::path file = *dir / *name;
  if (auto c = check_inside(file, *name); !c) co_return refuse(c.error().to_string());
  // The job owns copies of the folder and the name, and is a named local moved into the call
  // rather than a temporary inside the co_await.
  auto read = [d = *dir, n = *name] { return read_whole(d, n); };
  auto bytes = co_await async::spawn_blocking(std::move(read));
  if (!bytes) co_return refuse(bytes.error().to_string());
  webview::SchemeResponse r;
  r.status = 200;
  // At most the first 512 bytes are passed for the type; the min() keeps the span inside a shorter
  // file. This has to happen before the bytes are moved into the body below.
  r.content_type = served_content_type(
      blob_content_type(std::span<const uint8_t>(bytes->data(), std::min<size_t>(bytes->size(), 512)), *name));
  // Inert like the account files: a picture opened as a page runs nothing.
  r.headers = {{"Content-Security-Policy", kAccountFileCsp}, {"X-Content-Type-Options", "nosniff"}};
  r.body = webview::Body::bytes(std::move(*bytes));
  responder.respond(std::move(r));
}

void chat_background_image_protocol(ShellState& state, webview::SchemeRequest request, webview::Responder responder) {
  if (request.view_label != "main") {
    std::string text = "prevented other window from accessing avchatbgimage:// scheme (webview label: " +
                       request.view_label + ")";
    plog::write(plog::Level::Error, kChatBackgroundImageTarget, text);
    responder.fail(text);
    return;
  }
  // Worked out here so that the task receives a finished path and needs no reference to the shell
  // state.
  auto dir = get_background_image_dir(state.paths);
  async::spawn(*state.runtime, serve_chat_background_image_request(std::move(request), std::move(responder), std::move(dir)));
}

namespace {

const SchemeRegistration scheme{"avchatbgimage", chat_background_image_protocol};

const TaskCommand copy_cmd{"copy_background_image_file", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto src, env.args.text("srcPath"));
  CMD_CO_TRY(auto is_default, env.args.boolean("isDefaultPicture"));
  auto dir = get_background_image_dir(env.state.paths);
  if (!dir) co_return std::unexpected("failed to get the chat background images directory");
  const AssetTable* assets = env.state.assets;
  if (!assets) co_return std::unexpected("failed to get the chat background images directory");
  // The text and the folder are copied into the job, but the asset table is held by plain pointer
  // and so must outlive it.
  auto copy = [d = *dir, assets, s = src, def = is_default] { return copy_background_image_file(d, *assets, s, def); };
  auto name = co_await async::spawn_blocking(std::move(copy));
  // Only the outermost text reaches the page.
  if (!name) co_return std::unexpected(std::string(name.error().outermost()));
  co_return boost::json::value(*name);
}};

}  // namespace
}  // namespace avelin::shell
