// The open HTML e-mail windows, by window label ("html-window:ACCOUNT-MESSAGE"): what the
// header shows, the mail's HTML and its remote-content switch. Copies out, map work only
// under the lock.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace avelin::shell {

struct HtmlEmailInstance {
  std::string subject, sender, receive_time, content;
  bool is_contact_request = false;
  bool network_allow_state = false;
  bool blocked_by_proxy = false;
};

class HtmlEmailInstancesState {
 public:
  void insert(const std::string& label, HtmlEmailInstance instance);
  std::optional<HtmlEmailInstance> get(const std::string& label) const;
  void remove(const std::string& label);
  // Refused (and logged) for a window whose account uses a proxy.
  void set_network_allow_state(const std::string& label, bool allow);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, HtmlEmailInstance> map_;
};

HtmlEmailInstancesState& html_email_instances();

}  // namespace avelin::shell
