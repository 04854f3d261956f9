// The two clipboard commands of the page: a picture file copied into the clipboard, and the
// clipboard's picture read back as a PNG data URL. Failures read as their kind with the
// inner text: "Korvel(…)" for the file and its decoding, "Clipboard(…)", "Encoding(…)".
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "async/channel.hpp"
#include "base/base64.hpp"
#include "commands/registry.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace json = boost::json;
namespace {

std::string kind(std::string_view name, std::string_view inner) {
  return std::string(name) + "(" + std::string(inner) + ")";
}

// An error text of GLib's, freed here.
std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// The picture in `bytes`, its format told by the content, as 8-bit RGBA.
std::expected<webview::Rgba, std::string> decode_rgba(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // close even after a failed write: a loader must be closed before it is freed
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb) {
    g_object_unref(loader);
    return std::unexpected(take_message(error, "not an image"));
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (!rgba) return std::unexpected(std::string("not an 8-bit RGB image"));
  webview::Rgba out;
  out.width = gdk_pixbuf_get_width(rgba);
  out.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t(y) * size_t(out.width) * 4, px + size_t(y) * size_t(stride),
                size_t(out.width) * 4);
  g_object_unref(rgba);
  return out;
}

// PNG of 8-bit RGBA (colour type 6), no interlace.
std::expected<std::string, std::string> encode_png(const webview::Rgba& image) {
  if (image.width <= 0 || image.height <= 0) return std::unexpected(std::string("the image is empty"));
  if (image.pixels.size() != size_t(image.width) * size_t(image.height) * 4)
    return std::unexpected(std::string("the pixels do not fill the image"));
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                            image.width * 4);
  g_bytes_unref(bytes);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pb);
  if (!ok) return std::unexpected(take_message(error, "PNG encoding failed"));
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

const AtOnceCommand copy_image_to_clipboard{"copy_image_to_clipboard", [](CommandEnv& env) -> CommandResult {
  auto path = env.args.text("path");
  if (!path) return std::unexpected(path.error());
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(kind("Korvel", "can't read " + *path + ": " + std::strerror(errno)));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(kind("Korvel", "can't read " + *path));
  auto image = decode_rgba(bytes);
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
      auto png = encode_png(**got);
      if (!png) co_return std::unexpected(kind("Encoding", png.error()));
      co_return json::value("data:image/png;base64," + base64::encode(*png));
    }};

}  // namespace
}  // namespace avelin::shell
