// The keys of the account databases in the desktop's Secret Service (libsecret): one item
// per account in the default collection, found by the account's UUID and labelled with its
// address.
#pragma once

#include <memory>

#include "api/shell_facade.hpp"

namespace avelin::shell {

class SecretServiceKeys : public DatabaseKeyStore {
 public:
  // Asks the session bus now, blocking until it answers (on a session without the service,
  // until the bus fails starting one).
  static bool answers_now();
  // `answered`: what the start asked of the bus, which available() then says without asking
  // again. Where none answered, the service's bus name is watched on the GTK loop, so that
  // one which comes later serves the next opening of a database. One that answered and goes
  // away shows in the lookups' errors.
  explicit SecretServiceKeys(bool answered);
  SecretServiceKeys() : SecretServiceKeys(answers_now()) {}
  ~SecretServiceKeys() override;
  SecretServiceKeys(const SecretServiceKeys&) = delete;
  SecretServiceKeys& operator=(const SecretServiceKeys&) = delete;

  bool available() override;
  Result<std::optional<Item>> lookup(const std::string& account) override;
  Result<void> store(const std::string& account, const std::string& label,
                     const std::string& key) override;
  Result<void> remove(const std::string& account) override;

  // The state the bus watch shares with this object (it may outlive it on the GTK loop).
  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
  bool watching_ = false;
};

// Whether the accounts opened plain because no Secret Service answered at start (the
// settings say so).
bool database_keys_missing();
void set_database_keys_missing(bool missing);

}  // namespace avelin::shell
