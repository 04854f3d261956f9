// Native dialogs: file choosers (GtkFileChooserNative, which uses the desktop's portal where
// there is one) and message boxes with the caller's own button labels. Each has a recording
// fake for tests of the code that asks.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webview/webview.hpp"

struct _GtkFileChooser;  // GTK's, declared here so that the header needs no GTK

namespace avelin::webview {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for all
};

struct FileDialogRequest {
  enum Kind { Open, Save } kind = Open;
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool folders = false;  // choose folders instead of files (Open only)
  std::filesystem::path default_path;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // `done` runs on the GTK thread with the chosen paths (none when cancelled).
  virtual void ask(const FileDialogRequest& request, const std::shared_ptr<Window>& parent,
                   std::function<void(std::vector<std::filesystem::path>)> done) = 0;
};

// The filters and the proposed folder or name of a request on a chooser (GTK thread).
void prepare_file_chooser(::_GtkFileChooser* chooser, const FileDialogRequest& request);

class GtkFileDialogs : public FileDialogs {
 public:
  void ask(const FileDialogRequest& request, const std::shared_ptr<Window>& parent,
           std::function<void(std::vector<std::filesystem::path>)> done) override;
};

class FakeFileDialogs : public FileDialogs {
 public:
  void ask(const FileDialogRequest& request, const std::shared_ptr<Window>& parent,
           std::function<void(std::vector<std::filesystem::path>)> done) override;
  // The answers of the next calls, in order; none left: cancelled.
  void answer_next(std::vector<std::filesystem::path> paths);
  std::vector<FileDialogRequest> requests() const;

 private:
  mutable std::mutex mu_;
  std::vector<FileDialogRequest> requests_;
  std::deque<std::vector<std::filesystem::path>> answers_;
};

struct MessageDialogRequest {
  enum Kind { Info, Warning, Error, Question } kind = Info;
  std::string title;
  std::string text;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;  // none: a single button
};

class MessageDialogs {
 public:
  virtual ~MessageDialogs() = default;
  // `done` runs on the GTK thread: true for the OK button, false for cancel or close.
  virtual void ask(const MessageDialogRequest& request, const std::shared_ptr<Window>& parent,
                   std::function<void(bool)> done) = 0;
};

class GtkMessageDialogs : public MessageDialogs {
 public:
  void ask(const MessageDialogRequest& request, const std::shared_ptr<Window>& parent,
           std::function<void(bool)> done) override;
};

class FakeMessageDialogs : public MessageDialogs {
 public:
  void ask(const MessageDialogRequest& request, const std::shared_ptr<Window>& parent,
           std::function<void(bool)> done) override;
  void answer_next(bool ok);  // none queued: cancelled
  std::vector<MessageDialogRequest> requests() const;

 private:
  mutable std::mutex mu_;
  std::vector<MessageDialogRequest> requests_;
  std::deque<bool> answers_;
};

}  // namespace avelin::webview
