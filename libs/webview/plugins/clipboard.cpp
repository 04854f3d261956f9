/*
 * Moves clipboard work onto the GTK thread and brings what is read back through callbacks. The
 * system clipboard posts its operations with ui::post, and a read's callback crosses GTK's C
 * interface in a small heap object that is freed once it has run. The fake keeps its content under
 * a mutex and posts its answers the same way, so code under test gets them by the same route.
 */
#include "webview/plugins/clipboard.hpp"

#include "webview/internal.hpp"

namespace avelin::webview {

namespace {
GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

struct TextAsk {
  std::function<void(std::optional<std::string>)> done;
};
struct ImageAsk {
  std::function<void(std::optional<Rgba>)> done;
};

}  // namespace

void SystemClipboard::write_text(std::string text) {
  ui::post([text = std::move(text)] { gtk_clipboard_set_text(board(), text.c_str(), int(text.size())); });
}

void SystemClipboard::write_image(Rgba image) {
  ui::post([image = std::move(image)] {
    // A picture that cannot be turned into a pixbuf leaves the clipboard as it was. GTK takes its
    // own reference, so ours is dropped after the call.
    GdkPixbuf* pb = pixbuf_of(image);
    if (!pb) return;
    gtk_clipboard_set_image(board(), pb);
    g_object_unref(pb);
  });
}

void SystemClipboard::clear() {
  ui::post([] { gtk_clipboard_set_text(board(), "", 0); });
}

void SystemClipboard::read_text(std::function<void(std::optional<std::string>)> done) {
  ui::post([done = std::move(done)]() mutable {
    gtk_clipboard_request_text(
        board(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes back the object allocated below, so it is freed even if `done` throws. The text
          // belongs to GTK and is copied here.
          std::unique_ptr<TextAsk> a(static_cast<TextAsk*>(data));
          a->done(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new TextAsk{std::move(done)});
  });
}

void SystemClipboard::read_image(std::function<void(std::optional<Rgba>)> done) {
  ui::post([done = std::move(done)]() mutable {
    gtk_clipboard_request_image(
        board(),
        [](GtkClipboard*, GdkPixbuf* pb, gpointer data) {
          std::unique_ptr<ImageAsk> a(static_cast<ImageAsk*>(data));
          a->done(pb ? std::optional<Rgba>(rgba_of(pb)) : std::nullopt);
        },
        new ImageAsk{std::move(done)});
  });
}

void FakeClipboard::write_text(std::string text) {
  std::lock_guard lk(mu_);
  calls_.push_back("write_text");
  text_ = std::move(text);
  // One content at a time: after a text is written, read_image gives nothing.
  image_.reset();
}

void FakeClipboard::write_image(Rgba image) {
  std::lock_guard lk(mu_);
  calls_.push_back("write_image");
  image_ = std::move(image);
  text_.reset();
}

void FakeClipboard::clear() {
  std::lock_guard lk(mu_);
  calls_.push_back("clear");
  text_.reset();
  image_.reset();
}

void FakeClipboard::read_text(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> t;
  {
    // The answer is copied under the lock and posted after its release, so later writes do not
    // change it and `done` may call the fake again.
    std::lock_guard lk(mu_);
    calls_.push_back("read_text");
    t = text_;
  }
  ui::post([done = std::move(done), t] { done(t); });
}

void FakeClipboard::read_image(std::function<void(std::optional<Rgba>)> done) {
  std::optional<Rgba> i;
  {
    std::lock_guard lk(mu_);
    calls_.push_back("read_image");
    i = image_;
  }
  ui::post([done = std::move(done), i] { done(i); });
}

std::vector<std::string> FakeClipboard::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

}  // namespace avelin::webview
