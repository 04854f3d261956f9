// The content type of a served account file: a signature check of the leading bytes first
// (unless the name ends in ".svg"), else the file name's extension.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace avelin::shell {

// The type a signature gives, or "" when none matches.
std::string_view sniff_content_type(std::span<const uint8_t> head);
// The rule: signature (never "text/plain"), then the extension table, else
// "application/octet-stream".
std::string blob_content_type(std::span<const uint8_t> head, std::string_view file_name);
// Types a page of our origin must never run as a document: HTML, XML and scripts become
// "text/plain"; SVG keeps its type (the response's sandbox policy holds its scripts off).
std::string served_content_type(std::string_view type);

}  // namespace avelin::shell
