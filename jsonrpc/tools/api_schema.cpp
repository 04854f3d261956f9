// Prints the JSON Schema document of the API records, as the record declarations give it;
// the web interface's TypeScript types are generated from this output.
#include <iostream>

#include "api/types/json_writer.hpp"
#include "api/types/schema.hpp"

int main() {
  std::cout << avelin::api::write_sorted(avelin::api::schema::document()) << '\n';
  return 0;
}
