// Files of messages: view types from file names, the path of a message's file, vCard
// summaries and saving a file where the user chose.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "blob/blob.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "tools/file_helpers.hpp"

namespace avelin {

namespace {

// The lookup compares ext byte for byte with a lower-cased extension, so each ext must be lower
// case and without its dot. The views point at string literals, so a mime handed out from a row
// stays valid for the whole run.
struct SuffixRow {
  std::string_view ext;
  Viewtype viewtype;
  std::string_view mime;
};

// The array size must equal the number of rows. One row too many does not compile, while one too
// few leaves a blank row whose empty ext would match a name ending in a dot, such as "a.". The
// view type does not follow from the MIME type: "opus" is audio/ogg but a File, while "ogg" with
// the same MIME type is Audio.
constexpr std::array<SuffixRow, 57> kSuffixes{{
    {"3gp", Viewtype::Video, "video/3gpp"},
    {"aac", Viewtype::Audio, "audio/aac"},
    {"avi", Viewtype::Video, "video/x-msvideo"},
    {"avif", Viewtype::File, "image/avif"},
    {"doc", Viewtype::File, "application/msword"},
    {"docx", Viewtype::File,
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", Viewtype::File, "application/epub+zip"},
    {"flac", Viewtype::Audio, "audio/flac"},
    {"gif", Viewtype::Gif, "image/gif"},
    {"heic", Viewtype::File, "image/heic"},
    {"heif", Viewtype::File, "image/heif"},
    {"html", Viewtype::File, "text/html"},
    {"htm", Viewtype::File, "text/html"},
    {"ico", Viewtype::File, "image/vnd.microsoft.icon"},
    {"jar", Viewtype::File, "application/java-archive"},
    {"jpeg", Viewtype::Image, "image/jpeg"},
    {"jpe", Viewtype::Image, "image/jpeg"},
    {"jpg", Viewtype::Image, "image/jpeg"},
    {"json", Viewtype::File, "application/json"},
    {"mov", Viewtype::Video, "video/quicktime"},
    {"m4a", Viewtype::Audio, "audio/m4a"},
    {"mp3", Viewtype::Audio, "audio/mpeg"},
    {"mp4", Viewtype::Video, "video/mp4"},
    {"odp", Viewtype::File, "application/vnd.oasis.opendocument.presentation"},
    {"ods", Viewtype::File, "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", Viewtype::File, "application/vnd.oasis.opendocument.text"},
    {"oga", Viewtype::Audio, "audio/ogg"},
    {"ogg", Viewtype::Audio, "audio/ogg"},
    {"ogv", Viewtype::File, "video/ogg"},
    {"opus", Viewtype::File, "audio/ogg"},
    {"otf", Viewtype::File, "font/otf"},
    {"pdf", Viewtype::File, "application/pdf"},
    {"png", Viewtype::Image, "image/png"},
    {"ppt", Viewtype::File, "application/vnd.ms-powerpoint"},
    {"pptx", Viewtype::File,
     "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", Viewtype::File, "application/vnd.rar"},
    {"rtf", Viewtype::File, "application/rtf"},
    {"spx", Viewtype::File, "audio/ogg"},
    {"svg", Viewtype::File, "image/svg+xml"},
    {"tgs", Viewtype::File, "application/x-tgsticker"},
    {"tiff", Viewtype::File, "image/tiff"},
    {"tif", Viewtype::File, "image/tiff"},
    {"ttf", Viewtype::File, "font/ttf"},
    {"txt", Viewtype::File, "text/plain"},
    {"vcard", Viewtype::Vcard, "text/vcard"},
    {"vcf", Viewtype::Vcard, "text/vcard"},
    {"wav", Viewtype::Audio, "audio/wav"},
    {"weba", Viewtype::File, "audio/webm"},
    {"webm", Viewtype::File, "video/webm"},
    {"webp", Viewtype::Image, "image/webp"},
    {"wmv", Viewtype::Video, "video/x-ms-wmv"},
    {"xdc", Viewtype::Webxdc, "application/webxdc+zip"},
    {"xhtml", Viewtype::File, "application/xhtml+xml"},
    {"xls", Viewtype::File, "application/vnd.ms-excel"},
    {"xlsx", Viewtype::File, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", Viewtype::File, "application/xml"},
    {"zip", Viewtype::File, "application/zip"},
}};

// The result is a view into s, so it lives no longer than the text behind s. Text without a slash
// comes back whole, and text ending in a slash gives an empty view.
std::string_view last_component(std::string_view s) {
  auto slash = s.find_last_of('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

}  // namespace

// Only the part after the last dot counts, in any letter case: "Photo.JPG" is looked up as "jpg"
// and gives Image with "image/jpeg", while "a.tar.gz" is looked up as "gz", finds no row and gives
// nothing. The file is not opened, so its content has no say.
std::optional<std::pair<Viewtype, std::string_view>> guess_msgtype_from_suffix(
    const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A name whose only dot is its first character has no extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  // A file name can hold arbitrary bytes on this platform, so the extension is checked before it
  // reaches the Unicode lower-casing.
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  std::string lower = unicode::to_lower(ext);
  for (const auto& row : kSuffixes)
    if (row.ext == lower) return std::pair{row.viewtype, row.mime};
  return std::nullopt;
}

// There are three outcomes: a message without a File parameter succeeds with an empty optional, a
// value without the blob prefix is an error, and the rest is resolved through BlobObject, whose
// failure is passed on.
Result<std::optional<std::filesystem::path>> Message::get_file_path(const Context& ctx) const {
  auto f = param.get_view(Param::File);
  if (!f) return std::nullopt;
  if (!f->starts_with(kBlobPrefix))
    return fail("Failed precondition: value of parameter f does not start with $BLOBDIR/");
  AV_TRY(auto blob, BlobObject::from_name(ctx, *f));
  return blob.to_abs_path();
}

// Folds an error from get_file_path into "no file". Callers that must tell a bad parameter from a
// missing one have to use get_file_path instead.
std::optional<std::filesystem::path> Message::get_file(const Context& ctx) const {
  auto p = get_file_path(ctx);
  if (!p) return std::nullopt;
  return *p;
}

// A stored MIME type wins over the suffix. The guess uses the blob name under File, not the shown
// name under Filename, and an unknown suffix falls back to the generic binary type. Nothing is
// returned only when both parameters are absent.
std::optional<std::string> Message::get_filemime() const {
  if (auto m = param.get(Param::MimeType)) return m;
  auto f = param.get_view(Param::File);
  if (!f) return std::nullopt;
  if (auto g = guess_msgtype_from_suffix(std::string(*f))) return std::string(g->second);
  return "application/octet-stream";
}

// The shown name is preferred; otherwise the blob name serves without its directory, so
// "$BLOBDIR/a.jpg" becomes "a.jpg". Both ways pass through sanitize_filename.
std::optional<std::string> Message::get_filename() const {
  if (auto v = param.get_view(Param::Filename)) return sanitize_filename(*v);
  if (auto f = param.get_view(Param::File)) return sanitize_filename(last_component(*f));
  return std::nullopt;
}

Result<void> Message::set_file_from_path(const Context& ctx, const std::filesystem::path& path,
                                         std::optional<std::string> name) {
  std::string shown;
  if (name) {
    shown = std::move(*name);
  } else {
    std::filesystem::path last = path.filename();
    // A path such as "/tmp/" has an empty last component, and "." and ".." name directories, so
    // none of them can serve as a file name.
    if (last.empty() || last == "." || last == "..")
      shown = "unknown_file";
    else
      shown = text::repair_utf8(last.native());
  }
  // The blob is created before any parameter changes, so a failure here leaves the message's
  // parameters as they were.
  AV_TRY(auto blob, BlobObject::create_and_deduplicate(ctx, path, shown));
  param.set(Param::File, blob.as_name());
  param.set(Param::Filename, shown);
  // A type left from an earlier file would win in get_filemime over the suffix of the new one.
  param.remove(Param::MimeType);
  return ok();
}

// The pair 0, 0 counts as "no location" and leaves stored coordinates untouched. A single zero is
// a real value: 0.0 with 6.5 is stored.
void Message::set_location(double latitude, double longitude) {
  if (latitude == 0.0 && longitude == 0.0) return;
  param.set_float(Param::Latitude, latitude);
  param.set_float(Param::Longitude, longitude);
}

// An unreadable file is an error, but a readable one that yields no summary is not: the message is
// turned into a plain File and the call still succeeds. Callers must therefore look at viewtype
// afterwards.
Result<void> Message::try_set_vcard(const Context& ctx, const std::filesystem::path& path) {
  FileEnv env;
  env.blobdir = ctx.get_blobdir();
  AV_TRY_CTX(auto bytes, read_file(env, path), "Could not read " + path.string());
  if (auto summary = vcard_summary(bytes)) {
    param.set_string(Param::VcardSummary, std::move(*summary));
  } else {
    log_warn(ctx, "try_set_vcard: Not a valid Avelin vCard.");
    viewtype = Viewtype::File;
  }
  return ok();
}

// Copies the blob in chunks to a file that must not exist yet, and reports success only once the
// data has been flushed.
Result<void> save_msg_file(const Context& ctx, const Message& msg,
                           const std::filesystem::path& dest) {
  auto src_path = msg.get_file(ctx);
  if (!src_path) return fail("No file");
  // Reads errno when called, so it must run directly after the failed system call, before another
  // call can change the value.
  auto io_error = [](std::string what, const std::filesystem::path& p) {
    return fail(what + " " + text::quoted(p) + ": " + std::strerror(errno));
  };
  int in = ::open(src_path->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return io_error("cannot open", *src_path);
  // Closes its descriptor on every way out of the function, the early error returns included.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } in_guard{in};
  // O_EXCL makes the open fail when dest already exists, so a user's file is never overwritten.
  // Mode 0600 limits the new file to its owner.
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return io_error("cannot create", dest);
  Closer out_guard{out};
  char buf[65536];
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("cannot read", *src_path);
    }
    if (n == 0) break;
    // A write may take fewer bytes than offered. If 65536 bytes were read and the first write
    // takes 4096, the next one starts at buf + 4096 with 61440 left.
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return io_error("cannot write", dest);
      }
      // At least one byte was offered, so a result of zero means no progress, and retrying could
      // loop forever.
      if (w == 0) return fail("write zero byte into writer");
      done += w;
    }
  }
  // Some write errors surface only when the data reaches the device, and the guards ignore the
  // result of close, so they must be caught here.
  if (::fsync(out) != 0) return io_error("cannot flush", dest);
  return ok();
}

}  // namespace avelin
