/*
 * Picks the content type of an account file from its first bytes and its name. blob_content_type
 * normally tries the signature table first and falls back to the extension table;
 * served_content_type then turns HTML, script and most XML types into plain text. The caller
 * applies them in that order, so a type found by sniffing still passes the second step before it
 * is sent. The tests see only the head they are given and treat one that is too short as no match.
 */
#include "files/content_type.hpp"

#include <array>
#include <cstring>

namespace avelin::shell {

namespace {

using Bytes = std::span<const uint8_t>;

// The length is tested before the compare, so a head that ends inside the signature gives false
// instead of a read past its end.
bool at(Bytes b, size_t off, std::string_view sig) {
  return b.size() >= off + sig.size() && std::memcmp(b.data() + off, sig.data(), sig.size()) == 0;
}

// An ISO media file starts with a 4-byte box size, then "ftyp", then the major brand. Only that
// brand, at offset 8, is compared; the compatible brands listed after it play no part.
bool iso_brand(Bytes b, std::initializer_list<std::string_view> brands) {
  if (!at(b, 4, "ftyp")) return false;
  for (auto br : brands)
    if (at(b, 8, br)) return true;
  return false;
}

bool ebml_doctype(Bytes b, std::string_view doctype) {
  if (!at(b, 0, "\x1a\x45\xdf\xa3")) return false;
  // The doctype is searched for rather than read at a fixed place, since the elements of an EBML
  // header vary in size. The search stays within the first 64 bytes: "matroska" (8 bytes) can
  // start at offset 56 at the latest.
  const size_t n = std::min<size_t>(b.size(), 64);
  for (size_t i = 4; i + doctype.size() <= n; ++i)
    if (std::memcmp(b.data() + i, doctype.data(), doctype.size()) == 0) return true;
  return false;
}

bool starts_text_ci(Bytes b, std::string_view prefix) {
  size_t i = 0;
  // A UTF-8 byte order mark, then blanks and line breaks, may come before the prefix.
  if (at(b, 0, "\xef\xbb\xbf")) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
  if (b.size() < i + prefix.size()) return false;
  // Setting bit 0x20 folds ASCII case: "H" (0x48) and "h" (0x68) both become 0x68, so "<HTML"
  // matches the prefix "<html".
  for (size_t k = 0; k < prefix.size(); ++k)
    if ((b[i + k] | 0x20) != (prefix[k] | 0x20) && b[i + k] != uint8_t(prefix[k])) return false;
  return true;
}

// The tests are lambdas without captures, so they convert to plain function pointers and the whole
// table can be constexpr.
struct Signature {
  std::string_view type;
  bool (*test)(Bytes);
};

// In the detector's order: executables, documents, images, video, audio, fonts, archives,
// text formats.
constexpr std::array kSignatures{
    Signature{"application/wasm", [](Bytes b) { return at(b, 0, std::string_view("\0asm", 4)); }},
    Signature{"application/x-executable", [](Bytes b) { return at(b, 0, "\x7f" "ELF"); }},
    Signature{"application/vnd.microsoft.portable-executable", [](Bytes b) { return at(b, 0, "MZ"); }},
    Signature{"application/java", [](Bytes b) { return at(b, 0, "\xca\xfe\xba\xbe"); }},
    Signature{"application/x-mach-binary", [](Bytes b) {
                return at(b, 0, "\xcf\xfa\xed\xfe") || at(b, 0, "\xce\xfa\xed\xfe");
              }},
    Signature{"application/vnd.android.dex", [](Bytes b) { return at(b, 0, "dex\n"); }},
    Signature{"image/jpeg", [](Bytes b) { return at(b, 0, "\xff\xd8\xff"); }},
    Signature{"image/jp2", [](Bytes b) { return at(b, 0, std::string_view("\0\0\0\x0cjP  ", 8)); }},
    Signature{"image/png", [](Bytes b) { return at(b, 0, "\x89PNG\r\n\x1a\n"); }},
    Signature{"image/gif", [](Bytes b) { return at(b, 0, "GIF87a") || at(b, 0, "GIF89a"); }},
    Signature{"image/webp", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WEBP"); }},
    Signature{"image/x-canon-cr2", [](Bytes b) {
                return (at(b, 0, "II*\0") || at(b, 0, "MM\0*")) && at(b, 8, "CR");
              }},
    Signature{"image/tiff", [](Bytes b) {
                // Must stay after the CR2 row: CR2 files are built on TIFF and would be taken for
                // plain TIFF here.
                return at(b, 0, std::string_view("II*\0", 4)) || at(b, 0, std::string_view("MM\0*", 4));
              }},
    Signature{"image/bmp", [](Bytes b) { return at(b, 0, "BM"); }},
    Signature{"image/vnd.adobe.photoshop", [](Bytes b) { return at(b, 0, "8BPS"); }},
    Signature{"image/vnd.microsoft.icon", [](Bytes b) { return at(b, 0, std::string_view("\0\0\1\0", 4)); }},
    Signature{"image/heif", [](Bytes b) { return iso_brand(b, {"heic", "heix", "mif1", "msf1"}); }},
    Signature{"image/avif", [](Bytes b) { return iso_brand(b, {"avif", "avis"}); }},
    Signature{"image/jxl", [](Bytes b) {
                // The length is spelled out because the second literal begins with NUL bytes: a
                // view made from the bare literal would be empty and match every file.
                return at(b, 0, "\xff\x0a") || at(b, 0, std::string_view("\0\0\0\x0cJXL \r\n\x87\n", 12));
              }},
    Signature{"video/mp4", [](Bytes b) {
                return iso_brand(b, {"mp41", "mp42", "isom", "iso2", "iso5", "avc1", "dash", "MSNV"});
              }},
    Signature{"video/x-m4v", [](Bytes b) { return iso_brand(b, {"M4V "}); }},
    Signature{"video/x-matroska", [](Bytes b) { return ebml_doctype(b, "matroska"); }},
    Signature{"video/webm", [](Bytes b) { return ebml_doctype(b, "webm"); }},
    Signature{"video/quicktime", [](Bytes b) {
                // Besides the "qt  " brand, a file that opens with a "moov" or "mdat" box is
                // accepted, as older QuickTime files have no "ftyp" box.
                return iso_brand(b, {"qt  "}) || at(b, 4, "moov") || at(b, 4, "mdat");
              }},
    Signature{"video/x-msvideo", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "AVI "); }},
    Signature{"video/x-ms-wmv", [](Bytes b) { return at(b, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"); }},
    Signature{"video/mpeg", [](Bytes b) {
                return at(b, 0, std::string_view("\0\0\1\xba", 4)) || at(b, 0, std::string_view("\0\0\1\xb3", 4));
              }},
    Signature{"video/x-flv", [](Bytes b) { return at(b, 0, "FLV\x01"); }},
    Signature{"audio/midi", [](Bytes b) { return at(b, 0, "MThd"); }},
    Signature{"audio/mpeg", [](Bytes b) {
                // Without an ID3 tag, the first two bytes need eleven set sync bits and nonzero
                // layer bits. ff fb passes (fb & 06 is 02), while ff f1, an AAC header, has layer
                // bits 0 and falls through to the AAC row below.
                return at(b, 0, "ID3") || (b.size() >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0 &&
                                           (b[1] & 0x06) != 0);
              }},
    Signature{"audio/m4a", [](Bytes b) { return iso_brand(b, {"M4A "}); }},
    Signature{"audio/opus", [](Bytes b) { return at(b, 0, "OggS") && at(b, 28, "OpusHead"); }},
    Signature{"audio/ogg", [](Bytes b) { return at(b, 0, "OggS"); }},
    Signature{"audio/x-flac", [](Bytes b) { return at(b, 0, "fLaC"); }},
    Signature{"audio/x-wav", [](Bytes b) { return at(b, 0, "RIFF") && at(b, 8, "WAVE"); }},
    Signature{"audio/amr", [](Bytes b) { return at(b, 0, "#!AMR\n"); }},
    Signature{"audio/aac", [](Bytes b) {
                return b.size() >= 2 && b[0] == 0xff && (b[1] == 0xf1 || b[1] == 0xf9);
              }},
    Signature{"audio/x-aiff", [](Bytes b) { return at(b, 0, "FORM") && at(b, 8, "AIFF"); }},
    Signature{"font/woff", [](Bytes b) { return at(b, 0, "wOFF"); }},
    Signature{"font/woff2", [](Bytes b) { return at(b, 0, "wOF2"); }},
    Signature{"font/ttf", [](Bytes b) { return at(b, 0, std::string_view("\0\1\0\0\0", 5)); }},
    Signature{"font/otf", [](Bytes b) { return at(b, 0, std::string_view("OTTO\0", 5)); }},
    Signature{"application/zip", [](Bytes b) { return at(b, 0, "PK\x03\x04") || at(b, 0, "PK\x05\x06"); }},
    Signature{"application/x-tar", [](Bytes b) { return at(b, 257, "ustar"); }},
    Signature{"application/vnd.rar", [](Bytes b) { return at(b, 0, "Rar!\x1a\x07"); }},
    Signature{"application/gzip", [](Bytes b) { return at(b, 0, "\x1f\x8b\x08"); }},
    Signature{"application/x-bzip2", [](Bytes b) { return at(b, 0, "BZh"); }},
    Signature{"application/x-7z-compressed", [](Bytes b) { return at(b, 0, "7z\xbc\xaf\x27\x1c"); }},
    Signature{"application/x-xz", [](Bytes b) { return at(b, 0, std::string_view("\xfd" "7zXZ\0", 6)); }},
    Signature{"application/pdf", [](Bytes b) { return at(b, 0, "%PDF"); }},
    Signature{"application/rtf", [](Bytes b) { return at(b, 0, "{\\rtf"); }},
    Signature{"application/postscript", [](Bytes b) { return at(b, 0, "%!"); }},
    Signature{"application/vnd.sqlite3", [](Bytes b) { return at(b, 0, std::string_view("SQLite format 3\0", 16)); }},
    Signature{"application/zstd", [](Bytes b) { return at(b, 0, "\x28\xb5\x2f\xfd"); }},
    Signature{"text/html", [](Bytes b) {
                // Prefixes are left open where attributes may follow, so "<html lang=" matches;
                // "<a " keeps its blank so that "<abbr" does not.
                for (auto p : {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe", "<title",
                               "<style", "<table", "<div", "<a ", "<p>", "<h1", "<br", "<!--"})
                  if (starts_text_ci(b, p)) return true;
                return false;
              }},
    Signature{"text/xml", [](Bytes b) { return starts_text_ci(b, "<?xml"); }},
    Signature{"text/x-shellscript", [](Bytes b) { return at(b, 0, "#!"); }},
};

struct Ext {
  std::string_view ext, type;
};
constexpr std::array kExtensions{
    Ext{"bin", "application/octet-stream"}, Ext{"css", "text/css"}, Ext{"less", "text/css"},
    Ext{"sass", "text/css"}, Ext{"styl", "text/css"}, Ext{"csv", "text/csv"},
    Ext{"html", "text/html"}, Ext{"ico", "image/vnd.microsoft.icon"}, Ext{"js", "text/javascript"},
    Ext{"mjs", "text/javascript"}, Ext{"json", "application/json"},
    Ext{"jsonld", "application/ld+json"}, Ext{"mp4", "video/mp4"}, Ext{"rtf", "application/rtf"},
    Ext{"svg", "image/svg+xml"}, Ext{"txt", "text/plain"},
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// The first matching row wins, so rows that share a start depend on their order: an Opus file also
// begins with "OggS" and must be tested before the Ogg row. An empty result means that no row
// matched, which is also the outcome for an empty head.
std::string_view sniff_content_type(std::span<const uint8_t> head) {
  for (const auto& s : kSignatures)
    if (s.test(head)) return s.type;
  return {};
}

std::string blob_content_type(std::span<const uint8_t> head, std::string_view file_name) {
  // An SVG often starts with "<?xml", which would sniff as text/xml and then be served as plain
  // text, so here the name decides instead.
  if (!ends_with(file_name, ".svg")) {
    auto t = sniff_content_type(head);
    if (!t.empty() && t != "text/plain") return std::string(t);
  }
  const size_t dot = file_name.rfind('.');
  // A name without a dot is looked up whole, so a file called just "css" counts as text/css when
  // no signature matched. The lookup is case-sensitive: "a.txt" is text/plain, "a.TXT" ends as
  // application/octet-stream.
  std::string_view ext = dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
  for (const auto& e : kExtensions)
    if (e.ext == ext) return std::string(e.type);
  return "application/octet-stream";
}

std::string served_content_type(std::string_view type) {
  auto is = [&](std::string_view t) { return type == t; };
  // SVG is exempt from the "+xml" rule, so it can still be shown as an image:
  // "application/atom+xml" becomes text/plain, "image/svg+xml" stays as it is.
  if (is("text/html") || is("text/xml") || is("application/xml") || is("application/xhtml+xml") ||
      is("text/javascript") || is("application/javascript") || is("text/x-shellscript") ||
      (ends_with(type, "+xml") && !is("image/svg+xml")))
    return "text/plain";
  return std::string(type);
}

}  // namespace avelin::shell
