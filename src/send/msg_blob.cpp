/*
 * Prepares the attachment of an outgoing message in place, changing its view type and parameters.
 * A type guess from the file name comes first, then the webxdc or vCard check, the image recode,
 * the MIME type, the pixel size and last the sent name. The order matters: the recode may change
 * type, name and blob, and the later steps read its results. Texts and calls pass through
 * untouched.
 */
#include "send/msg_blob.hpp"

#include <ctime>

#include "blob/blob.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "image/image.hpp"
#include "log/log.hpp"
#include "tools/text_tools.hpp"
#include "webxdc/webxdc_archive.hpp"

namespace avelin {

namespace {

// The extension of the name's last component; a leading dot does not start one.
std::optional<std::string> file_suffix(const std::string& name) {
  auto slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string::npos ? std::string_view(name)
                                                     : std::string_view(name).substr(slash + 1);
  // For example, "a.tar.gz" gives "gz", while ".profile" and "v1.2/readme" give nothing.
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

std::optional<std::pair<Viewtype, std::string_view>> guess_from_msg(const Message& msg) {
  auto name = msg.param.get(Param::Filename);
  if (!name) name = msg.param.get(Param::File);
  if (!name) return std::nullopt;
  return guess_msgtype_from_suffix(*name);
}

std::string date_text(int64_t timestamp) {
  std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  // The time is UTC, so timestamp 0 gives "1970-01-01_00-00-00". The fixed text stands in when the
  // value does not fit time_t or its year does not fit tm.
  if (static_cast<int64_t>(t) != timestamp || !gmtime_r(&t, &tm)) return "YY-mm-dd_hh:mm:ss";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm) == 0) return "YY-mm-dd_hh:mm:ss";
  return buf;
}

}  // namespace

std::string outgoing_file_name(Viewtype entry_type, const std::string& name, int64_t timestamp) {
  auto suffix = file_suffix(name);
  std::string ext = suffix && text::is_valid_utf8(*suffix) ? *suffix : "dat";
  switch (entry_type) {
    case Viewtype::Image:
    case Viewtype::Gif:
      return "image_" + date_text(timestamp) + "." + ext;
    case Viewtype::Voice:
      return "voice-messsage_" + date_text(timestamp) + "." + ext;
    case Viewtype::Video:
      return "video_" + date_text(timestamp) + "." + ext;
    default:
      return name;
  }
}

Result<void> prepare_msg_blob(Context& ctx, Message& msg) {
  if (msg.viewtype == Viewtype::Text || msg.viewtype == Viewtype::Call) return ok();
  if (msg.viewtype == Viewtype::Unknown)
    return fail("Cannot send messages of type #" + std::string(viewtype_name(msg.viewtype)) +
                ".");
  // Kept because msg.viewtype may change below: an Image that ends up as File is still named
  // "image_..." at the end.
  const Viewtype entry_type = msg.viewtype;
  if (!msg.param.exists(Param::File))
    return fail("attachment missing for message of type #" +
                std::string(viewtype_name(msg.viewtype)));
  AV_TRY(auto path_opt, msg.get_file_path(ctx));
  AV_TRY(auto blob, BlobObject::from_name(ctx, *msg.param.get(Param::File)));
  const auto path = *path_opt;

  bool maybe_image = false;
  const bool forced_sticker = msg.param.exists(Param::ForceSticker);
  if (msg.viewtype == Viewtype::Image || msg.viewtype == Viewtype::File ||
      (msg.viewtype == Viewtype::Sticker && !forced_sticker)) {
    if (auto guess = guess_from_msg(msg)) {
      auto [guessed, mime] = *guess;
      if (msg.viewtype == Viewtype::Sticker) {
        // Setting this also keeps the sticker out of the recode below, which tests the parameter
        // again.
        if (guessed != Viewtype::Image) msg.param.set_int(Param::ForceSticker, 1);
      } else if (guessed == Viewtype::Webxdc) {
        // Only a guess from the name: a failed check keeps the type (it logged why).
        if (check_webxdc_archive(ctx, path)) msg.viewtype = Viewtype::Webxdc;
      } else if (guessed == Viewtype::Image) {
        // The name alone does not turn a File into an Image; the recode below settles that from
        // the content.
        maybe_image = true;
      } else {
        msg.viewtype = guessed;
      }
    }
  } else if (msg.viewtype == Viewtype::Webxdc) {
    // The type was given rather than guessed, so a failed check ends the call with its error.
    AV_CHECK(check_webxdc_archive(ctx, path));
  }

  if (msg.viewtype == Viewtype::Vcard) AV_CHECK(msg.try_set_vcard(ctx, path));

  if (msg.viewtype == Viewtype::Image ||
      (msg.viewtype == Viewtype::Sticker && !msg.param.exists(Param::ForceSticker)) ||
      (msg.viewtype == Viewtype::File && maybe_image)) {
    auto name = msg.get_filename();
    AV_TRY(int32_t quality, ctx.get_config_int(Config::MediaQuality));
    // Quality 1 sets limits of 640 pixels and 130,000 bytes, other values 1280 pixels and 500,000
    // bytes.
    const bool worse = quality == 1;
    // This can change msg.viewtype: random bytes named photo.jpg come out as File, while a real
    // JPEG that entered as File comes out as Image.
    AV_TRY(std::string sent_name,
           blob.recode_to_image_size(ctx, std::move(name), msg.viewtype, worse ? 640 : 1280,
                                     worse ? 130'000 : 500'000, false));
    msg.param.set_string(Param::Filename, std::move(sent_name));
    msg.param.set(Param::File, blob.as_name());
  }

  if (!msg.param.exists(Param::MimeType)) {
    if (auto guess = guess_from_msg(msg)) {
      // A photo.jpg that stayed a File is sent as application/octet-stream, not image/jpeg;
      // photo.heic keeps image/heic because its guess is not Image.
      bool image_not_sent_as_image = guess->first == Viewtype::Image &&
                                     msg.viewtype != Viewtype::Sticker &&
                                     msg.viewtype != Viewtype::Image;
      msg.param.set(Param::MimeType,
                    image_not_sent_as_image ? std::string_view("application/octet-stream")
                                            : guess->second);
    }
  }

  // Looked up again because the recode may have put another blob into File.
  AV_TRY(auto file, msg.get_file_path(ctx));
  if (file &&
      (msg.viewtype == Viewtype::Image || msg.viewtype == Viewtype::Gif ||
       msg.viewtype == Viewtype::Sticker) &&
      !msg.param.exists(Param::Width)) {
    AV_TRY(auto bytes, read_file(ctx, *file));
    auto info = image::probe(bytes);
    if (info) {
      msg.param.set_int(Param::Width, static_cast<int32_t>(info->width));
      msg.param.set_int(Param::Height, static_cast<int32_t>(info->height));
    } else {
      // Zeros record the failure: Width then exists, so another call does not probe the file
      // again.
      msg.param.set_int(Param::Width, 0);
      msg.param.set_int(Param::Height, 0);
      log_warn(ctx, "Failed to get width and height for " + file->string() + ": " +
                        info.error().to_string() + ".");
    }
    // A message without an id has no row to update yet.
    if (msg.id != MsgId{}) AV_CHECK(msg.update_param(ctx));
  }

  auto name = msg.get_filename();
  if (!name) return fail("msg has no file");
  // The date comes from timestamp_sort, so the caller must set that before this call.
  msg.param.set_string(Param::Filename, outgoing_file_name(entry_type, *name, msg.timestamp_sort));
  log_info(ctx, "Attaching \"" + blob.to_abs_path().string() + "\" for message type #" +
                    std::string(viewtype_name(msg.viewtype)) + ".");
  return ok();
}

}  // namespace avelin
