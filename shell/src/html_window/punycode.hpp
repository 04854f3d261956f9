// Punycode (RFC 3492) and the ASCII and Unicode forms of host names built on it, for the
// warning before a link whose host hides other letters behind "xn--" labels is opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace avelin::shell {

// The basic-code-point form of `input`; none on overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);
// The code points of a Punycode text; none when it is not valid Punycode.
std::optional<std::u32string> punycode_decode(std::string_view input);

// Label by label: "xn--" labels decoded ("[punycode decode failed]" for one that does not
// decode), and the reverse: a label of anything but ASCII letters, digits and "-" encoded.
// A host whose two forms differ hides letters that look like others.
std::string host_to_unicode(std::string_view host);
std::string host_to_ascii(std::string_view host);

}  // namespace avelin::shell
