// The two clipboard commands of the page: a picture file copied into the clipboard, and the
// clipboard's picture read back as a PNG data URL. Failures read as their kind with the
// inner text: "Korvel(…)" for the file and its decoding, "Clipboard(…)", "Encoding(…)".
#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "async/channel.hpp"
#include "base/base64.hpp"
#include "commands/registry.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/rgba_image.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace json = boost::json;
namespace {

// Past this a picture takes hundreds of megabytes as RGBA and seconds to decode, in a file of
// a few hundred kilobytes; no screen shows it whole.
constexpr size_t kMaxClipboardPixels = 100'000'000;

std::string kind(std::string_view name, std::string_view inner) {
  return std::string(name) + "(" + std::string(inner) + ")";
}

const AtOnceCommand copy_image_to_clipboard{"copy_image_to_clipboard", [](CommandEnv& env) -> CommandResult {
  CMD_TRY(auto path, env.args.text("path"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(kind("Korvel", "can't read " + path + ": " + std::strerror(errno)));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(kind("Korvel", "can't read " + path));
  auto image = webview::decode_rgba(bytes, kMaxClipboardPixels);
  if (!image) return std::unexpected(kind("Korvel", image.error()));
  if (!env.state.clipboard) return std::unexpected(kind("Clipboard", "no clipboard"));
  env.state.clipboard->write_image(std::move(*image));
  return nullptr;
}};

const TaskCommand get_clipboard_image_as_data_uri{
    "get_clipboard_image_as_data_uri", [](CommandEnv env) -> async::Awaitable<CommandResult> {
      if (!env.state.clipboard) co_return std::unexpected(kind("Clipboard", "no clipboard"));
      auto [tx, rx] = async::Oneshot<std::optional<webview::Rgba>>::make();
      auto sender = std::make_shared<async::Oneshot<std::optional<webview::Rgba>>::Sender>(std::move(tx));
      env.state.clipboard->read_image([sender](std::optional<webview::Rgba> image) { sender->send(std::move(image)); });
      auto got = co_await rx.receive();
      if (!got || !*got) co_return std::unexpected(kind("Clipboard", "the clipboard holds no image"));
      auto png = webview::encode_png(**got);
      if (!png) co_return std::unexpected(kind("Encoding", png.error()));
      co_return json::value("data:image/png;base64," + base64::encode(*png));
    }};

}  // namespace
}  // namespace avelin::shell
