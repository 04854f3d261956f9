// The accounts list is read at every start and names folders that are deleted recursively
// when an account goes: parsing must never crash, and every accepted `dir` must be a single
// plain folder name. What is accepted must also survive being written and read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accounts/accounts_config.hpp"
#include "fuzz_check.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool changed = true;
  auto parsed = avelin::parse_accounts_toml(text, &changed);
  if (!parsed) {
    check(!parsed.error().to_string().empty());
    return 0;
  }
  for (const avelin::AccountConfig& acc : parsed->accounts)
    check(avelin::is_plain_folder_name(acc.dir));

  bool changed_again = true;
  auto again = avelin::parse_accounts_toml(avelin::accounts_toml(*parsed), &changed_again);
  check(again.has_value());
  check(!changed_again);
  check(*again == *parsed);
  return 0;
}
