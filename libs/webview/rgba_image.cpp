/*
 * Converts pictures between encoded bytes and tightly packed 8-bit RGBA through gdk-pixbuf.
 * Decoding feeds the bytes to a pixbuf loader, stops at the header if the picture is over the
 * limit, and copies the resulting pixbuf row by row into an Rgba. Encoding goes the other way,
 * wrapping a copy of the pixels in a pixbuf and saving that as PNG. Both directions hold the image
 * to one size rule, width x height x 4 bytes, and report failure as text.
 */
#include "webview/rgba_image.hpp"

#include <cstring>

#include "webview/internal.hpp"

namespace avelin::webview {
namespace {

// An error text of GLib's, freed here.
std::string take_message(GError* error, std::string_view fallback) {
  // The text is copied before the error that holds it is freed; a null `error` gives the fallback.
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// The rule for a usable image: both sides positive and exactly four bytes per pixel. The sides are
// widened before multiplying, since 40000 x 40000 x 4 is 6400000000 and would overflow an int.
bool fits(const Rgba& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == size_t(image.width) * size_t(image.height) * 4;
}

}  // namespace

// An opaque source gets alpha 255. `pb` stays the caller's; a failed conversion gives an empty
// Rgba, which fits() rejects.
Rgba rgba_of(GdkPixbuf* pb) {
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  Rgba out;
  if (!with_alpha) return out;
  out.width = gdk_pixbuf_get_width(with_alpha);
  out.height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* px = gdk_pixbuf_read_pixels(with_alpha);
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  // Row by row, because a pixbuf row may be longer than width x 4 bytes while the output has no
  // padding.
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t(y) * size_t(out.width) * 4, px + size_t(y) * size_t(stride),
                size_t(out.width) * 4);
  g_object_unref(with_alpha);
  return out;
}

GdkPixbuf* pixbuf_of(const Rgba& image) {
  if (!fits(image)) return nullptr;
  // The pixbuf does not copy the data it is given, so it gets a heap copy of its own, deleted by
  // the callback when the pixbuf goes. `image` may therefore end first. The caller owns the
  // returned reference.
  auto* copy = new std::vector<uint8_t>(image.pixels);
  return gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                  image.width * 4,
                                  [](guchar*, gpointer d) { delete static_cast<std::vector<uint8_t>*>(d); },
                                  copy);
}

std::expected<Rgba, std::string> decode_rgba(std::string_view bytes, size_t max_pixels) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The size is known from the header, before any pixel is stored: a picture over the limit
  // gets the size 0 x 0, which tells the format's loader to stop there.
  struct Header {
    size_t max_pixels;
    int width = 0, height = 0;
    bool too_large = false;
  } header{max_pixels};
  auto on_size = +[](GdkPixbufLoader* l, gint w, gint h, gpointer data) {
    auto* hd = static_cast<Header*>(data);
    hd->width = w;
    hd->height = h;
    if (w > 0 && h > 0 && size_t(w) * size_t(h) > hd->max_pixels) {
      hd->too_large = true;
      gdk_pixbuf_loader_set_size(l, 0, 0);
    }
  };
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &header);
  GError* error = nullptr;
  // The first failure is the one reported: after a failed write `error` is already set, so the
  // close below gets no place to store another.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // closed even after a failed write: a loader must be closed before it is freed
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  // Looked at before `ok`, as stopping the loader can itself count as a failure with a less useful
  // text. With a limit of 16000000, a 5000 x 4000 picture (20000000 pixels) ends here.
  if (header.too_large) {
    g_object_unref(loader);
    if (error) g_error_free(error);
    return std::unexpected("the picture is " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                           " pixels, more than the " + std::to_string(max_pixels) + " pixels allowed");
  }
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb) {
    g_object_unref(loader);
    return std::unexpected(take_message(error, "not an image"));
  }
  // The loader owns `pb`, so the pixels are copied out before the loader is released.
  Rgba out = rgba_of(pb);
  g_object_unref(loader);
  if (!fits(out)) return std::unexpected(std::string("not an 8-bit RGB image"));
  return out;
}

std::expected<std::string, std::string> encode_png(const Rgba& image) {
  if (!fits(image)) return std::unexpected(std::string("the image is empty"));
  // Not null here, since pixbuf_of() refuses only what fits() has just ruled out.
  GdkPixbuf* pb = pixbuf_of(image);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pb);
  if (!ok) return std::unexpected(take_message(error, "PNG encoding failed"));
  // Built with the size, because PNG data contains zero bytes.
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace avelin::webview
