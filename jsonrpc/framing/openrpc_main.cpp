// avelin-openrpc: writes the OpenRPC document of the API's method table to standard output,
// members in byte order, so that the committed copy shows every change in review.
#include <cstdio>
#include <string>

#include "api/method_table.hpp"
#include "api/types/json_writer.hpp"

int main() {
  std::string text = avelin::api::write_sorted(avelin::api::openrpc_document());
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
