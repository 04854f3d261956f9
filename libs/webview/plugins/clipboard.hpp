// The clipboard, asynchronous only: reading waits for the owner of the selection without
// blocking the GTK thread (no nested main loop).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webview/webview.hpp"

namespace avelin::webview {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void write_text(std::string text) = 0;
  virtual void write_image(Rgba image) = 0;
  virtual void clear() = 0;
  // `done` runs on the GTK thread; nothing when the clipboard holds no text / image.
  virtual void read_text(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void read_image(std::function<void(std::optional<Rgba>)> done) = 0;
};

class SystemClipboard : public Clipboard {
 public:
  void write_text(std::string text) override;
  void write_image(Rgba image) override;
  void clear() override;
  void read_text(std::function<void(std::optional<std::string>)> done) override;
  void read_image(std::function<void(std::optional<Rgba>)> done) override;
};

// Keeps what was written and records the calls.
class FakeClipboard : public Clipboard {
 public:
  void write_text(std::string text) override;
  void write_image(Rgba image) override;
  void clear() override;
  void read_text(std::function<void(std::optional<std::string>)> done) override;
  void read_image(std::function<void(std::optional<Rgba>)> done) override;
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_;
  std::optional<Rgba> image_;
  std::vector<std::string> calls_;
};

}  // namespace avelin::webview
