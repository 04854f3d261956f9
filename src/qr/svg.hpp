// The QR images: a small SVG writer, the QR symbol, and the invitation and backup cards
// drawn around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;
struct Qr;

// Appends to one text; names, values and texts are escaped (& " ' < >), numbers written in
// their shortest form that reads back to the same value.
class SvgWriter {
 public:
  explicit SvgWriter(size_t capacity = 28000) { out_.reserve(capacity); }
  SvgWriter& open(std::string_view name);      // "<name "
  SvgWriter& attr(std::string_view name, std::string_view value);
  SvgWriter& attr_number(std::string_view name, float value);
  SvgWriter& attr_number(std::string_view name, double value);
  SvgWriter& children();                       // " >"
  SvgWriter& end_empty();                      // " />"
  SvgWriter& text(std::string_view text);      // " " and the escaped text
  SvgWriter& close(std::string_view name);     // "</name>"
  SvgWriter& raw(std::string_view markup);
  std::string take() && { return std::move(out_); }
  const std::string& str() const { return out_; }

 private:
  void escaped(std::string_view s);
  std::string out_;
};

std::string svg_number(float v);
std::string svg_number(double v);

// A square of modules, row by row; true is dark.
struct QrSymbol {
  int size = 0;
  int version = 0;
  char ecc = 'M';  // 'M', 'Q' or 'H'
  std::vector<bool> modules;
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * size + x]; }
};
// One segment (numeric, alphanumeric or bytes), the smallest version, error correction
// raised from M while the version stays. With `covered_radius` (a disk over the centre, as a
// fraction of the edge) the version is the smallest whose alignment patterns all lie clear of
// that disk: decoders that sample the code cell by cell look for each alignment pattern near
// where it belongs, and a letter or picture there is taken for it and warps the grid.
Result<QrSymbol> encode_qr(std::string_view text, float covered_radius = 0);

// Caption lines of at most 32 columns (38 from 77 bytes on), chosen by optimal fit.
std::vector<std::string> fill_caption(std::string_view caption);

// The whole card: the symbol of `qr_text`, the avatar image (or the letter on the colour)
// and the caption.
Result<std::string> generate_qr_svg(std::string_view caption, std::string_view qr_text,
                                    std::string_view color,
                                    const std::optional<std::vector<uint8_t>>& avatar,
                                    std::string_view avatar_letter);

// The own name (or address), address, avatar bytes and colour.
struct SelfQrInfo {
  std::string name;
  std::string addr;
  std::optional<std::vector<uint8_t>> avatar;
  std::string color;
};
async::Task<SelfQrInfo> self_qr_info(Context& ctx);

// The invitation images; of `link` when given (so that an image and the text shown beside it
// carry the same secret), else of a fresh invitation.
async::Task<std::string> securejoin_qr_svg(Context& ctx, std::optional<ChatId> chat_id,
                                           std::optional<std::string> link = std::nullopt);
async::Task<std::string> contact_invite_qr_svg(Context& ctx, std::optional<std::string> link = std::nullopt);
async::Task<std::string> chat_invite_qr_svg(Context& ctx, ChatId chat_id,
                                            std::optional<std::string> link = std::nullopt);
async::Task<std::string> backup_qr_svg(Context& ctx, const Qr& qr);

}  // namespace avelin
