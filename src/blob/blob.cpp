/*
 * Stores files under names derived from their BLAKE3 hash and recodes images on top of that
 * storage. Data first has to be in the blob folder, either already there or as a "tmp-" file
 * written by write_temp; it is then hashed and renamed to its final name, so a half-written file
 * never carries a content name. Bytes in memory take the same path as files, through a temporary
 * file. Recoding maps the current blob, decides by view type and format, and stores any new image
 * as a further blob. The references handed out hold the "$BLOBDIR/" form, and names from outside
 * are checked before they become one.
 */
#include "blob/blob.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "async/blocking.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "blake3/blake3.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "image/image.hpp"
#include "log/log.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

// Sticker is not yet among the view types of the message module.
constexpr Viewtype kSticker = static_cast<Viewtype>(23);

// Read buffer size for copying as well as hashing, so large files are never held in memory whole.
constexpr size_t kHashChunk = 65536;
// Counted without the dot and before cleaning. A longer extension is left out altogether, not cut.
constexpr size_t kMaxExtensionBytes = 32;

// Takes the number as an argument, so callers read errno before a later call can overwrite it.
Error os_error(int err) {
  return Error(std::system_category().message(err));
}

// Closes a descriptor on every way out.
struct BlobFd {
  int fd = -1;
  explicit BlobFd(int f) : fd(f) {}
  BlobFd(const BlobFd&) = delete;
  BlobFd& operator=(const BlobFd&) = delete;
  ~BlobFd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to the caller; the destructor then finds -1 and does not close it a
  // second time.
  int release() { return std::exchange(fd, -1); }
};

uint64_t random_u64() {
  uint64_t v = 0;
  auto* p = reinterpret_cast<uint8_t*>(&v);
  size_t got = 0;
  while (got < sizeof v) {
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    // getrandom may give fewer bytes than asked or be interrupted, so the loop goes on from `got`.
    if (n < 0) {
      if (errno == EINTR) continue;
      // A weaker source only risks a name clash, which O_EXCL catches.
      static thread_local std::mt19937_64 gen{std::random_device{}()};
      return gen();
    }
    got += static_cast<size_t>(n);
  }
  return v;
}

// Creates a new private file "tmp-<random>" in the blob folder; gives its path and
// descriptor.
Result<std::pair<fs::path, int>> create_temp(const fs::path& blobdir) {
  for (int attempt = 0;; ++attempt) {
    fs::path p = blobdir / ("tmp-" + text::uint_text(random_u64()));
    // O_EXCL makes the call fail when the name exists, so a file or link already there is never
    // opened or overwritten.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{p, fd};
    // Only a name clash is worth another random name: attempts 0 to 8 go round again, and the
    // tenth gives up. Any other error, such as a missing folder, is returned at once.
    if (errno != EEXIST || attempt > 8) return fail(os_error(errno));
  }
}

Result<void> write_all(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data; the next round continues after what was written.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<size_t>(n);
  }
  return ok();
}

// Writes a new temporary file in the blob folder with `data`, or with the content of the
// file `src` when `data` is none.
Result<fs::path> write_temp(const fs::path& blobdir, const fs::path* src,
                            std::span<const uint8_t> data) {
  // The source is opened before the temporary file is created, so a missing source leaves nothing
  // behind.
  std::optional<BlobFd> in;
  if (src) {
    int fd = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    in.emplace(fd);
  }
  AV_TRY(auto tmp, create_temp(blobdir));
  BlobFd out(tmp.second);
  auto body = [&]() -> Result<void> {
    if (!in) return write_all(out.fd, data);
    std::vector<uint8_t> buf(kHashChunk);
    for (;;) {
      ssize_t n = ::read(in->fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      if (n == 0) return ok();
      AV_CHECK(write_all(out.fd, std::span(buf.data(), static_cast<size_t>(n))));
    }
  };
  auto r = body();
  // close can report a write error that came late, so its result decides too. After a failed body
  // the descriptor is still held by `out`, whose destructor closes it.
  if (r && ::close(out.release()) != 0) r = fail(os_error(errno));
  // A partial file is of no use to anyone; its removal ignores errors so that the first error is
  // the one returned.
  if (!r) {
    std::error_code ec;
    fs::remove(tmp.first, ec);
    return std::unexpected(std::move(r).error());
  }
  return tmp.first;
}

// Creates the blob folder after a failed write; a failure here only shows as a warning,
// the retry reports the real error.
void ensure_blobdir(const Context& ctx) {
  // create_directories gives true only when it made the folder, so the permissions of an existing
  // folder stay as they are. On failure it gives false, permissions is not called, and `ec` keeps
  // the cause for the log.
  std::error_code ec;
  // The account's files are private.
  if (fs::create_directories(ctx.get_blobdir(), ec))
    fs::permissions(ctx.get_blobdir(), fs::perms::owner_all, ec);
  Result<void> r = ok();
  if (ec)
    r = fail("cannot create blob directory " + ctx.get_blobdir().string() + ": " + ec.message());
  (void)log_err(ctx, std::move(r));
}

// Gives the first 31 hex digits of the file's BLAKE3 hash, 124 bits. A folder opens without error
// and fails only at the first read, hence with the context "update_reader".
Result<std::string> hash_file_name(const fs::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return fail(os_error(errno).context("Failed to open file " + path.string()));
  BlobFd fd(raw);
  blake3::Hasher hasher;
  std::vector<uint8_t> buf(kHashChunk);
  for (;;) {
    ssize_t n = ::read(fd.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno).context("update_reader"));
    }
    if (n == 0) break;
    hasher.update(std::span(buf.data(), static_cast<size_t>(n)));
  }
  return blake3::to_hex(hasher.finalize()).substr(0, 31);
}

// The extension of the last component of `name`: none for "..", for a component whose only
// dot is its first character, and for one without a dot; empty after a final dot.
std::optional<std::string> extension_of_name(const std::string& name) {
  std::string_view s = name;
  // Trailing slashes are not part of the last component: "dir/a.txt/" gives "txt".
  while (!s.empty() && s.back() == '/')
    s.remove_suffix(1);
  std::string_view last = s.substr(s.rfind('/') == std::string_view::npos ? 0 : s.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

// `name` with its extension replaced by (or extended with) `ext`.
std::string with_extension(const std::string& name, std::string_view ext) {
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A dot counts only inside the last component and after its first character: "a.png" becomes
  // "a.jpg", while ".hidden" becomes ".hidden.jpg" and "dir.d/file" becomes "dir.d/file.jpg".
  if (dot != std::string::npos && dot > start) return name.substr(0, dot + 1) + std::string(ext);
  return name + "." + std::string(ext);
}

// A read-only view of a whole file without copying it into memory.
class MappedFile {
 public:
  static Result<MappedFile> open(const fs::path& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) return fail(os_error(errno).context("cannot open " + path.string()));
    BlobFd fd(raw);
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return fail(os_error(errno));
    // Folders and devices have no size that could be mapped as content.
    if (!S_ISREG(st.st_mode)) return fail("not a file: " + path.string());
    MappedFile m;
    m.size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is a view without a mapping.
    if (m.size_ == 0) return m;
    // The mapping outlives the descriptor, which `fd` closes on return.
    void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd.fd, 0);
    if (p == MAP_FAILED) return fail(os_error(errno).context("cannot read " + path.string()));
    m.data_ = p;
    return m;
  }
  // Empties the source, so that only one object unmaps the memory. Spans from bytes() stay valid
  // across the move, but not beyond the life of the object that then owns the mapping.
  MappedFile(MappedFile&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  std::span<const uint8_t> bytes() const {
    return {static_cast<const uint8_t*>(data_), data_ ? size_ : 0};
  }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  size_t size_ = 0;
};

bool is_device_name(std::string_view s) {
  // The part before the first dot decides, in any case: "lPt9.tar.gz" is a device name,
  // "com10.txt" and "console.txt" are not.
  std::string lower = text::ascii_lower(s.substr(0, s.find('.')));
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '0' && lower[3] <= '9';
}

// The last non-empty piece between separators, or the text itself when there is none.
std::string_view last_piece(std::string_view s, char sep) {
  std::string_view best;
  bool found = false;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    // For "a/b/" the pieces are "a", "b" and an empty one, and "b" wins. "///" has no piece at all
    // and comes back whole.
    std::string_view piece = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    if (!piece.empty()) {
      best = piece;
      found = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found ? best : s;
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
  // Both kinds of separator count, whatever the platform, so "dir\\sub\\x.txt" gives "x.txt". A
  // text of separators alone loses them in the loop below.
  std::string_view piece = last_piece(last_piece(name, '/'), '\\');
  std::string s;
  s.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    auto c = static_cast<unsigned char>(piece[i]);
    // Drops the characters that are not allowed in Windows file names or that separate paths
    // there.
    if (std::string_view("/?<>\\:*|\"").find(static_cast<char>(c)) != std::string_view::npos)
      continue;
    if (c < 0x20) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < piece.size()) {
      auto n = static_cast<unsigned char>(piece[i + 1]);
      if (n >= 0x80 && n <= 0x9f) {
        ++i;
        continue;
      }
    }
    s += static_cast<char>(c);
  }
  // An emptied name is filled with "file" at the end; this covers "..", "..." and a name with
  // nothing left.
  if (s.find_first_not_of('.') == std::string::npos) s.clear();
  if (is_device_name(s)) s.clear();
  // Windows drops dots and spaces at the end of a name, so they are removed here: "name. . .."
  // becomes "name".
  size_t keep = s.find_last_not_of(". ");
  s.resize(keep == std::string::npos ? 0 : keep + 1);
  if (s.size() >= 256) {
    // The stem is cut, not the extension: a saved file still opens with its kind's program.
    std::string ext;
    size_t dot = s.rfind('.');
    // The extension with its dot may take at most 32 bytes; a longer one is treated as part of the
    // stem and cut with it.
    if (dot != std::string::npos && dot > 0 && s.size() - dot <= 32) ext = s.substr(dot);
    // Stem and extension together get 255 bytes. The loop steps back from UTF-8 continuation bytes
    // so that no character is split: 254 letters and a two-byte "é" make 256 bytes, the cut at 255
    // would fall inside the "é", and 254 bytes remain.
    size_t cut = 255 - ext.size();
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80)
      --cut;
    s.resize(cut);
    s += ext;
  }
  // A leading dot would make a hidden file: ".bashrc" becomes "file.bashrc".
  if (s.empty() || s.front() == '.') s.insert(0, "file");
  return s;
}

Result<BlobObject> BlobObject::create_and_deduplicate(const Context& ctx, const fs::path& src,
                                                      const fs::path& original_name) {
  [[maybe_unused]] async::BlockingSection section;
  const fs::path& blobdir = ctx.get_blobdir();
  // Resolve links and ".." first: "blobdir/../x" or a link in the blob folder must not make a
  // file elsewhere count as ours, since ours are moved.
  std::error_code ec1, ec2;
  // The weak form also accepts paths that do not exist, so a missing source is reported by the
  // copy below. If either path cannot be resolved, the source counts as outside and is copied,
  // which never removes it.
  fs::path real_src = fs::weakly_canonical(src, ec1);
  fs::path real_dir = fs::weakly_canonical(blobdir, ec2);
  auto below = ec1 || ec2 ? std::nullopt : path_below(real_dir, real_src);
  fs::path to_hash;
  // An empty remainder means that the source is the blob folder itself, which must not be renamed.
  if (below && !below->empty()) {
    to_hash = real_src;
  } else {
    log_info(ctx,
             "Source file not in blobdir. Copying instead of moving in order to prevent moving a "
             "file that was still needed.");
    // The blob folder is not checked beforehand: the first failure creates it, and a second try
    // settles the result. A missing source therefore fails twice.
    auto copied = write_temp(blobdir, &src, {});
    if (!copied) {
      ensure_blobdir(ctx);
      copied = write_temp(blobdir, &src, {});
    }
    if (!copied) return fail(std::move(copied).error().context("Copying new blobfile failed"));
    to_hash = *copied;
  }

  // The name depends on content and extension only, so a copy and a moved file with equal bytes
  // end up under the same name.
  AV_TRY(std::string digits, hash_file_name(to_hash));
  std::string name = digits;
  if (auto ext = extension_of_name(original_name.native());
      ext && ext->size() <= kMaxExtensionBytes) {
    // The extension is repaired before lowering because it may not be valid UTF-8. Cleaning never
    // gives an empty text, so "ends." is stored with the extension "file", and "x.c:n" with "cn".
    name += "." + sanitize_filename(unicode::to_lower(text::repair_utf8(*ext)));
  }
  BlobObject blob(blobdir, std::string(kBlobPrefix) + name);
  std::error_code ec;
  // An existing file of that name is replaced in one step by one with the same hash, which is how
  // duplicates merge. A blob stored again under its own name is renamed onto itself, which changes
  // nothing.
  fs::rename(to_hash, blob.to_abs_path(), ec);
  if (ec) return fail(ec.message());
  ctx.emit_event(event::NewBlobFile{blob.as_name()});
  return blob;
}

Result<BlobObject> BlobObject::create_and_deduplicate_from_bytes(const Context& ctx,
                                                                 std::span<const uint8_t> data,
                                                                 std::string_view original_name) {
  [[maybe_unused]] async::BlockingSection section;
  auto tmp = write_temp(ctx.get_blobdir(), nullptr, data);
  if (!tmp) {
    ensure_blobdir(ctx);
    tmp = write_temp(ctx.get_blobdir(), nullptr, data);
  }
  if (!tmp) return fail(std::move(tmp).error().context("writing new blobfile failed"));
  // The temporary file lies inside the blob folder, so this call moves it instead of copying it
  // once more.
  return create_and_deduplicate(ctx, *tmp, fs::path(std::string(original_name)));
}

Result<std::string> BlobObject::recode_to_image_size(const Context& ctx,
                                                     std::optional<std::string> given_name,
                                                     Viewtype& viewtype, uint32_t max_side,
                                                     uint64_t max_bytes, bool is_avatar) {
  [[maybe_unused]] async::BlockingSection section;
  std::string name = given_name ? std::move(*given_name) : name_;
  AV_TRY(MappedFile file, MappedFile::open(to_abs_path()));
  const auto data = file.bytes();
  // Read from the original bytes up front, because it decides at the end whether a failure may be
  // turned into a plain file.
  const bool exif_unreadable = !image::read_exif(data).has_value();

  // The steps run in a lambda so that an early error lands in `r`, where the fallback below can
  // still handle it.
  auto steps = [&]() -> Result<std::string> {
    AV_TRY(image::Format source, [&]() -> Result<image::Format> {
      // The first 64 bytes are enough to tell the format; the minimum keeps first() within a
      // shorter file.
      if (auto f = image::sniff_format(data.first(std::min<size_t>(data.size(), 64)))) return *f;
      return fail(image::ImageError::UnknownFormat, "Unknown format");
    }());
    // An image sent as a file is only shown as an image; its bytes are not touched. The format is
    // checked before this, so a file of another kind takes the fallback instead.
    if (viewtype == Viewtype::File) {
      viewtype = Viewtype::Image;
      return name;
    }
    image::RecodeOptions opts;
    opts.max_side = max_side;
    opts.max_bytes = max_bytes;
    opts.avatar = is_avatar;
    opts.sticker = viewtype == kSticker;
    opts.format_hint = source;
    opts.log = [&ctx](image::RecodeOptions::Level level, const std::string& text) {
      if (level == image::RecodeOptions::Level::Warning)
        log_warn(ctx, text);
      else
        log_info(ctx, text);
    };
    AV_TRY(image::Recoded out, image::recode(data, opts));
    if (out.outcome == image::Recoded::Outcome::StickerKept) return name;
    // A sticker that was not kept goes on as an ordinary image, whether or not it was re-encoded.
    if (viewtype == kSticker) viewtype = Viewtype::Image;
    if (out.outcome != image::Recoded::Outcome::Reencoded) return name;
    // A new extension is needed only when the format changed to JPEG; "photo.jpeg" that was a JPEG
    // before keeps its name.
    if (out.format == image::Format::Jpeg && source != image::Format::Jpeg)
      name = with_extension(name, "jpg");
    // This object changes to the new blob only after that was stored, so a failed write leaves it
    // on the old file. The old file is not deleted.
    AV_TRY_CTX(BlobObject blob, create_and_deduplicate_from_bytes(ctx, out.bytes, name),
               "failed to write recoded blob to file");
    *this = std::move(blob);
    return name;
  };

  auto r = steps();
  // Avatars must meet their limits, so their errors are returned. The same holds for an image with
  // readable EXIF, whose metadata would otherwise go out with the original data.
  if (!r && !is_avatar && exif_unreadable) {
    log_error(ctx,
              "Cannot check/recode image, using original data: " + r.error().to_string() + ".");
    viewtype = Viewtype::File;
    return name;
  }
  return r;
}

Result<void> BlobObject::recode_to_avatar_size(const Context& ctx) {
  AV_TRY(int32_t quality, ctx.get_config_int(Config::MediaQuality));
  // Only the value 1 selects the smaller limits, a side of 128 and 20000 bytes; any other value
  // gives 512 and 60000.
  const bool worse = quality == 1;
  Viewtype vt = Viewtype::Image;
  AV_CHECK(
      recode_to_image_size(ctx, std::nullopt, vt, worse ? 128 : 512, worse ? 20000 : 60000, true));
  return ok();
}

Result<std::vector<fs::path>> BlobDirContents::list(const Context& ctx) {
  [[maybe_unused]] async::BlockingSection section;
  std::error_code ec;
  fs::directory_iterator it(ctx.get_blobdir(), ec);
  if (ec) return fail(ec.message());
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log_error(ctx, "Failed to read blob file: " + ec.message() + ".");
      break;
    }
    std::error_code tec;
    // Does not follow links, so a link to a regular file is not listed either.
    auto status = it->symlink_status(tec);
    if (tec) continue;
    if (!fs::is_regular_file(status)) {
      log_warn(ctx, "Export: Found blob dir entry " + it->path().string() +
                        " that is not a file, ignoring.");
      continue;
    }
    out.push_back(it->path());
  }
  return out;
}

// Adds the prefix without any check; the caller must have tested the name.
Result<BlobObject> BlobObject::from_acceptable(const Context& ctx, std::string_view file_name) {
  return BlobObject(ctx.get_blobdir(), std::string(kBlobPrefix) + std::string(file_name));
}

Result<BlobObject> BlobObject::from_name(const Context& ctx, std::string_view name) {
  // The name is cut only behind the prefix: "$BLOBDIR/a/b.png" gives "b.png", while a bare "a/b"
  // keeps its slash and is refused.
  if (name.starts_with(kBlobPrefix)) name = name.substr(name.rfind('/') + 1);
  if (!is_acceptable_blob_name(name))
    return fail("not an acceptable blob name: " + std::string(name));
  return from_acceptable(ctx, name);
}

Result<BlobObject> blob_from_path(const Context& ctx, const fs::path& path) {
  auto rel = path_below(ctx.get_blobdir(), path);
  if (!rel) return fail("wrong blobdir: " + path.string());
  const std::string& name = rel->native();
  // Tested before the name goes into an error text, so that the message itself stays valid UTF-8.
  if (!text::is_valid_utf8(name)) return fail("wrong name");
  if (!is_acceptable_blob_name(name)) return fail("bad blob name: " + name);
  return BlobObject::from_name(ctx, name);
}

}  // namespace avelin
