/*
 * Turns dialog requests into GTK dialogs and hands the answer to a callback, without a nested main
 * loop. The real dialogs are built and shown inside ui::post; the callback waits in a heap object
 * that the "response" handler takes over and frees. The fakes record the request, take the next
 * queued answer and post it, with an empty queue counting as cancelled. Their mutex is released
 * before the answer is posted, so a callback may ask again.
 */
#include "webview/plugins/dialogs.hpp"

#include "webview/internal.hpp"

namespace avelin::webview {

namespace {
// Null, for a dialog without a parent, when no window was given or its native window is gone. It
// is called inside the posted function, so it sees the window as it is when the dialog is built.
GtkWindow* native_parent(const std::shared_ptr<Window>& parent) {
  if (!parent || !parent->impl().window) return nullptr;
  return GTK_WINDOW(parent->impl().window);
}

// Lives from ask() to the response. A GtkFileChooserNative is a plain object and not a widget, so
// GTK does not keep it alive for us: the reference held here does.
struct FileAsk {
  GtkFileChooserNative* chooser;
  std::function<void(std::vector<std::filesystem::path>)> done;
};
struct MessageAsk {
  std::function<void(bool)> done;
};
}  // namespace

// Three shapes of default_path, for a Save: an existing folder "/home/u" is opened with no name
// proposed; "/home/u/a.pdf" opens "/home/u" and proposes "a.pdf"; a bare "a.pdf" proposes the name
// and leaves the folder to GTK. For an Open no name is set.
void prepare_file_chooser(GtkFileChooser* fc, const FileDialogRequest& r) {
  for (const auto& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // The extension "png" becomes the pattern "*.png", while "*" stays as it is.
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    // The chooser takes over the filter's floating reference, so there is nothing to release here.
    gtk_file_chooser_add_filter(fc, filter);
  }
  if (r.default_path.empty()) return;
  // A bare name (a received file's, say) is the name to propose: looked up as a path it is a
  // folder of the program's working directory when one happens to have that name ("Documents").
  const bool bare_name = !r.default_path.has_parent_path();
  std::error_code ec;
  // With `ec` a path that is missing or cannot be examined does not throw; it counts as a file
  // name within its parent folder.
  if (!bare_name && std::filesystem::is_directory(r.default_path, ec)) {
    gtk_file_chooser_set_current_folder(fc, r.default_path.c_str());
    return;
  }
  if (!bare_name) gtk_file_chooser_set_current_folder(fc, r.default_path.parent_path().c_str());
  if (r.kind == FileDialogRequest::Save) gtk_file_chooser_set_current_name(fc, r.default_path.filename().c_str());
}

void GtkFileDialogs::ask(const FileDialogRequest& r, const std::shared_ptr<Window>& parent,
                         std::function<void(std::vector<std::filesystem::path>)> done) {
  ui::post([r, parent, done = std::move(done)]() mutable {
    // Save takes precedence: `folders` has no effect on it.
    GtkFileChooserAction action = r.kind == FileDialogRequest::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(r.title.c_str(), native_parent(parent), action, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    // GTK does not support selecting several files in a save chooser, so `multiple` is dropped
    // there.
    gtk_file_chooser_set_select_multiple(fc, r.multiple && r.kind == FileDialogRequest::Open);
    if (r.kind == FileDialogRequest::Save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    prepare_file_chooser(fc, r);
    auto* ask = new FileAsk{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<FileAsk> a(static_cast<FileAsk*>(data));
                       // Stays empty for a response other than accept, which is how the caller
                       // learns of a cancel.
                       std::vector<std::filesystem::path> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* l = files; l; l = l->next) {
                           // Both the names and the list are ours to free; the path copies the
                           // name first.
                           paths.emplace_back(static_cast<char*>(l->data));
                           g_free(l->data);
                         }
                         g_slist_free(files);
                       }
                       // The chooser is released before the callback runs. `paths` holds copies
                       // and `a` still owns `done`, so neither depends on it.
                       g_object_unref(a->chooser);
                       a->done(std::move(paths));
                     }),
                     ask);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void FakeFileDialogs::ask(const FileDialogRequest& r, const std::shared_ptr<Window>&,
                          std::function<void(std::vector<std::filesystem::path>)> done) {
  // An empty answer means cancelled, as with the real chooser.
  std::vector<std::filesystem::path> answer;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(r);
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  ui::post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void FakeFileDialogs::answer_next(std::vector<std::filesystem::path> paths) {
  std::lock_guard lk(mu_);
  answers_.push_back(std::move(paths));
}

std::vector<FileDialogRequest> FakeFileDialogs::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void GtkMessageDialogs::ask(const MessageDialogRequest& r, const std::shared_ptr<Window>& parent,
                            std::function<void(bool)> done) {
  ui::post([r, parent, done = std::move(done)]() mutable {
    GtkMessageType type = r.kind == MessageDialogRequest::Warning  ? GTK_MESSAGE_WARNING
                          : r.kind == MessageDialogRequest::Error  ? GTK_MESSAGE_ERROR
                          : r.kind == MessageDialogRequest::Question ? GTK_MESSAGE_QUESTION
                                                                     : GTK_MESSAGE_INFO;
    // The texts go through "%s" because GTK expects a printf format: a title such as "100% done"
    // must not be read as one. Without a title the text itself becomes the heading.
    GtkWidget* d = gtk_message_dialog_new(native_parent(parent),
                                          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, GTK_BUTTONS_NONE, "%s", r.title.empty() ? r.text.c_str() : r.title.c_str());
    // The title heads the dialog and names its window, which is otherwise untitled.
    if (!r.title.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", r.text.c_str());
      gtk_window_set_title(GTK_WINDOW(d), r.title.c_str());
    }
    if (r.cancel_label) gtk_dialog_add_button(GTK_DIALOG(d), r.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), r.ok_label.c_str(), GTK_RESPONSE_OK);
    // Enter then answers with the OK button.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       // The dialog is destroyed before the callback runs, so a further dialog
                       // opened from there does not appear beside this one. Closing the window
                       // arrives here as a response other than OK and gives false.
                       std::unique_ptr<MessageAsk> a(static_cast<MessageAsk*>(data));
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                       a->done(response == GTK_RESPONSE_OK);
                     }),
                     new MessageAsk{std::move(done)});
    gtk_widget_show(d);
  });
}

void FakeMessageDialogs::ask(const MessageDialogRequest& r, const std::shared_ptr<Window>&,
                             std::function<void(bool)> done) {
  bool answer = false;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(r);
    // Answers are used in the order they were queued: after answer_next(true) and
    // answer_next(false), the first ask gets true, the second false and a third false again.
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  ui::post([done = std::move(done), answer] { done(answer); });
}

void FakeMessageDialogs::answer_next(bool ok) {
  std::lock_guard lk(mu_);
  answers_.push_back(ok);
}

std::vector<MessageDialogRequest> FakeMessageDialogs::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

}  // namespace avelin::webview
