// The rest of an invitation link, after its prefix: decoded on a test account; the name
// reader only ever yields UTF-8.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "async/task.hpp"
#include "base/text.hpp"
#include "fuzz_account.hpp"
#include "securejoin/constants.hpp"
#include "qr/qr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& ctx = avelin::fuzz::account();
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string prefix = std::string(avelin::INVITE_BASE_URL) + "#";
  auto r = avelin::async::block_on(avelin::fuzz::runtime(), avelin::decode_invite_link(ctx, prefix, prefix + rest));
  if (!r) avelin::fuzz::check(!r.error().to_string().empty());
  auto params = avelin::split_params(rest);
  for (const char* key : {"n", "g", "b"}) {
    auto name = avelin::decode_name_param(params, key);
    if (name && *name) avelin::fuzz::check(avelin::text::is_valid_utf8(**name));
  }
  return 0;
}
