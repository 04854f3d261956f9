// Starting with the user's login: a desktop entry in $XDG_CONFIG_HOME/autostart/ whose Exec
// line runs the program with "--autostart". Turning it off removes the entry. A "Hidden=true"
// that the desktop's own settings wrote into the entry is the user's choice and is kept when
// the entry is written again.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace avelin::shell {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

struct XdgAutostartOptions {
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME (else ~/.config) when empty
  std::string app_id;                 // the entry's file name without ".desktop"
  std::string name;                   // the entry's Name
  std::filesystem::path program;      // the executable the entry starts
};

class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(XdgAutostartOptions options);
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;
  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  XdgAutostartOptions options_;
  std::filesystem::path entry_;
};

// One argument of an Exec line, quoted as the desktop entry format asks.
std::string desktop_exec_argument(std::string_view arg);

}  // namespace avelin::shell
