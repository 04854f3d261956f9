// The open webxdc app windows, by window label: which account and app message each shows,
// and the channel on which the shell pushes events to its page. Every lookup returns a copy;
// the lock covers map work only, so any thread (the GTK thread too) may call without waiting
// on anything but other map work.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "api/shell_facade_types.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

struct WebxdcInstance {
  Message message;  // as loaded when the window opened
  std::shared_ptr<webview::Channel> channel;  // set once the page registered it
  uint32_t account_id = 0;
};

class WebxdcInstancesState {
 public:
  std::optional<WebxdcInstance> get(const std::string& label) const;
  void insert(const std::string& label, WebxdcInstance instance);
  void remove(const std::string& label);
  Result<void> set_channel(const std::string& label, std::shared_ptr<webview::Channel> channel);
  std::vector<std::string> labels() const;
  std::vector<std::string> labels_of_account(uint32_t account_id) const;
  std::optional<std::pair<std::string, WebxdcInstance>> find_by_message(uint32_t account_id,
                                                                         uint32_t message_id) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, WebxdcInstance> map_;
};

// The process's registry.
WebxdcInstancesState& webxdc_instances();

}  // namespace avelin::shell
