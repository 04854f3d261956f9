// Scanned texts of every form through check_qr on a test account.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "async/task.hpp"
#include "fuzz_account.hpp"
#include "qr/qr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& ctx = avelin::fuzz::account();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = avelin::async::block_on(avelin::fuzz::runtime(), avelin::check_qr(ctx, text));
  if (!r) avelin::fuzz::check(!r.error().to_string().empty());
  return 0;
}
