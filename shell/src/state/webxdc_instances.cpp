/*
 * Registry of the open webxdc windows, a map from window label to instance behind a shared mutex.
 * Lookups take the lock shared, changes take it exclusively, and results leave as copies, so a
 * caller may use them after the window has been removed.
 */
#include "state/webxdc_instances.hpp"

#include <mutex>

namespace avelin::shell {

std::optional<WebxdcInstance> WebxdcInstancesState::get(const std::string& label) const {
  std::shared_lock lk(mu_);
  auto it = map_.find(label);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void WebxdcInstancesState::insert(const std::string& label, WebxdcInstance instance) {
  std::optional<WebxdcInstance> replaced;  // discarded outside the lock
  std::unique_lock lk(mu_);
  // Passes a copy, so `instance` is still whole for the replacement below. `replaced` is declared
  // before the lock and so destroyed after it is released.
  auto [it, fresh] = map_.try_emplace(label, instance);
  if (!fresh) {
    replaced = std::move(it->second);
    it->second = std::move(instance);
  }
}

void WebxdcInstancesState::remove(const std::string& label) {
  std::optional<WebxdcInstance> gone;
  std::unique_lock lk(mu_);
  if (auto it = map_.find(label); it != map_.end()) {
    // Moved out first, so that erasing under the lock leaves little to destroy; the message and
    // channel reference go after the unlock.
    gone = std::move(it->second);
    map_.erase(it);
  }
}

Result<void> WebxdcInstancesState::set_channel(const std::string& label, std::shared_ptr<webview::Channel> channel) {
  std::unique_lock lk(mu_);
  auto it = map_.find(label);
  // A window removed before its page registers ends here: no entry is created for it.
  if (it == map_.end()) return fail("no webxdc instance under " + label);
  it->second.channel = std::move(channel);
  return ok();
}

std::vector<std::string> WebxdcInstancesState::labels() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : map_) out.push_back(k);
  return out;
}

std::vector<std::string> WebxdcInstancesState::labels_of_account(uint32_t account_id) const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : map_)
    if (v.account_id == account_id) out.push_back(k);
  return out;
}

std::optional<std::pair<std::string, WebxdcInstance>> WebxdcInstancesState::find_by_message(
    uint32_t account_id, uint32_t message_id) const {
  std::shared_lock lk(mu_);
  // Scans the whole map, since it is keyed by label; the account is compared along with the
  // message id.
  for (const auto& [k, v] : map_)
    if (v.account_id == account_id && id_value(v.message.id) == message_id) return std::pair{k, v};
  return std::nullopt;
}

WebxdcInstancesState& webxdc_instances() {
  static WebxdcInstancesState s;
  return s;
}

}  // namespace avelin::shell
