/*
 * Keeps one record per e-mail window in a process-wide map behind a reader/writer lock. Lookups
 * share the lock and return copies, so a copy does not follow later changes; inserts, removals and
 * the network switch take the lock exclusively.
 */
#include "state/html_email_instances.hpp"

#include <mutex>

#include "base/log.hpp"

namespace avelin::shell {

void HtmlEmailInstancesState::insert(const std::string& label, HtmlEmailInstance instance) {
  std::unique_lock lk(mu_);
  map_.insert_or_assign(label, std::move(instance));
}

std::optional<HtmlEmailInstance> HtmlEmailInstancesState::get(const std::string& label) const {
  std::shared_lock lk(mu_);
  auto it = map_.find(label);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void HtmlEmailInstancesState::remove(const std::string& label) {
  std::unique_lock lk(mu_);
  map_.erase(label);
}

void HtmlEmailInstancesState::set_network_allow_state(const std::string& label, bool allow) {
  bool refused = false;
  {
    std::unique_lock lk(mu_);
    auto it = map_.find(label);
    if (it == map_.end()) return;
    // Tested under the same lock as the write, so no insert can change the flag in between. The
    // refusal covers both values of `allow`.
    if (it->second.blocked_by_proxy)
      refused = true;
    else
      it->second.network_allow_state = allow;
  }
  // Logged once the lock is released, so writing the log does not hold up other windows.
  if (refused)
    plog::write(plog::Level::Warn, "avelin_korvel_lib::state::html_email_instances",
                "set_network_allow_state was blocked because proxy is active");
}

HtmlEmailInstancesState& html_email_instances() {
  static HtmlEmailInstancesState s;
  return s;
}

}  // namespace avelin::shell
