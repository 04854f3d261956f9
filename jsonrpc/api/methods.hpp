// The method bodies, one file per area; each appends its entries to the table in the API's
// order.
#pragma once

#include <chrono>
#include <vector>

#include "api/method_table.hpp"

namespace avelin::api {

void append_system_methods(std::vector<MethodDecl>& t);
void append_config_methods(std::vector<MethodDecl>& t);
void append_chat_methods(std::vector<MethodDecl>& t);
void append_message_methods(std::vector<MethodDecl>& t);
void append_contact_methods(std::vector<MethodDecl>& t);
void append_misc_methods(std::vector<MethodDecl>& t);

// Seconds as a duration; negative, non-finite and huge delays fail.
Result<std::chrono::nanoseconds> seconds_to_duration(double seconds);

}  // namespace avelin::api
