// Percent-encoding (RFC 3986): the one encoder of URLs, form bodies and settings texts.
#pragma once

#include <string>
#include <string_view>

namespace avelin::percent {

// Every byte other than an ASCII letter, a digit or one of `keep` becomes "%" and two
// upper-case hexadecimal digits.
std::string encode(std::string_view bytes, std::string_view keep = {});
// "%" with two hexadecimal digits becomes that byte; anything else, a lone "%" too, stays.
std::string decode(std::string_view text);

}  // namespace avelin::percent
