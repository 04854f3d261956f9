// The keys of the account databases in the desktop's Secret Service (libsecret): one item
// per account in the default collection, found by the account's UUID and labelled with its
// address.
#pragma once

#include "api/shell_facade.hpp"

namespace avelin::shell {

class SecretServiceKeys : public DatabaseKeyStore {
 public:
  bool available() override;
  Result<std::optional<Item>> lookup(const std::string& account) override;
  Result<void> store(const std::string& account, const std::string& label,
                     const std::string& key) override;
  Result<void> remove(const std::string& account) override;
};

// Whether the accounts opened plain because no Secret Service answered at start (the
// settings say so).
bool database_keys_missing();
void set_database_keys_missing(bool missing);

}  // namespace avelin::shell
