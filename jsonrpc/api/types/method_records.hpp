// The records that only method results carry (a scanned QR code, a message's details, search
// results, locations, an app's information, an HTTP response), declared for the schema
// document; each is written by its method's body.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/types/schema.hpp"

namespace avelin::api {

std::vector<std::pair<std::string, schema::Type>> method_record_schemas();

}  // namespace avelin::api
