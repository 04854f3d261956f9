/*
 * Streams a database copy and the blobs of a listing through libarchive as an uncompressed GNU
 * tar. export_backup_stream feeds each file to append_file; libarchive gathers the bytes into
 * blocks for write_cb, which passes them to the progress writer around the caller's sink.
 * WriteState takes the cancel flag down and brings the sink's error back up, since the C callback
 * can return only a number.
 */
#include "imex/backup_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

#include "blob/blob.hpp"
#include "context/context.hpp"
#include "imex/blob_dir_iterator.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

constexpr size_t kArchiveChunk = 256 * 1024;

struct WriteState {
  ByteWriter* sink;
  const std::atomic<bool>* cancel;
  std::optional<Error> error;
};

// A cancel takes effect here, between two blocks. Returning -1 makes the running libarchive call
// fail, and its caller finds the reason in st->error.
la_ssize_t write_cb(struct archive*, void* client, const void* buf, size_t len) {
  auto* st = static_cast<WriteState*>(client);
  if (st->cancel->load()) {
    st->error = Error("canceled");
    return -1;
  }
  auto r = st->sink->write({static_cast<const uint8_t*>(buf), len});
  if (!r) {
    st->error = std::move(r).error();
    return -1;
  }
  return static_cast<la_ssize_t>(len);
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Prefers the error kept by write_cb to libarchive's own text, which does not know what went wrong
// in the sink. The error is moved out, so this is for one call, on the way out.
Error archive_failure(struct archive* a, WriteState& st) {
  if (st.error) return std::move(*st.error);
  const char* text = archive_error_string(a);
  return Error(text ? text : "archive write failed");
}

// One file as an entry; the header from the open file's metadata.
Result<void> append_file(struct archive* a, WriteState& st, const fs::path& path,
                         const std::string& name, std::vector<uint8_t>& buf) {
  AV_TRY(auto file, FileReader::open(path));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail("cannot read metadata of " + path.string());
  std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), info.st_mode & 07777);
  archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
  // The size the header promises is the size read now; a file that grew is cut there.
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(file.size()));
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return fail(archive_failure(a, st));
  uint64_t left = file.size();
  while (left > 0) {
    // Never asks for more than the header promised: for 600 KiB and the 256 KiB buffer, full reads
    // bring 256, 256 and 88.
    AV_TRY(size_t n, file.read({buf.data(), std::min<uint64_t>(buf.size(), left)}));
    // Without this an early end of file would keep the loop going for ever, as left would no
    // longer fall.
    if (n == 0) return fail("file " + path.string() + " became shorter while it was read");
    if (archive_write_data(a, buf.data(), n) < 0) return fail(archive_failure(a, st));
    left -= n;
  }
  if (archive_write_finish_entry(a) != ARCHIVE_OK) return fail(archive_failure(a, st));
  return ok();
}

}  // namespace

bool is_backup_database_entry(std::string_view file_name) {
  return file_name == kDbBackupName;
}

Result<uint64_t> backup_total_size(const Context& ctx, const fs::path& db_copy,
                                   const std::vector<fs::path>& listing) {
  std::error_code ec;
  uint64_t total = fs::file_size(db_copy, ec);
  if (ec) return fail("cannot read the size of " + db_copy.string() + ": " + ec.message());
  BlobDirIterator blobs(ctx, listing);
  while (auto blob = blobs.next()) {
    uint64_t size = fs::file_size(blob->to_abs_path(), ec);
    if (ec)
      return fail("cannot read the size of " + blob->to_abs_path().string() + ": " + ec.message());
    // Tar headers and padding are not counted: a one-byte blob adds 1 here but at least 1024 bytes
    // to the stream.
    total += size;
  }
  return total;
}

Result<void> export_backup_stream(const Context& ctx, const fs::path& db_copy,
                                  const std::vector<fs::path>& listing, ByteWriter& sink,
                                  uint64_t total, const std::atomic<bool>& cancel) {
  imex_progress_writer progress(sink, total, ctx, 1);
  // Declared before the archive so that it outlives it: freeing an archive left open by an early
  // return closes it, which can call write_cb again.
  WriteState st{&progress, &cancel, std::nullopt};
  std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
  if (!a) return fail("cannot create the archive writer");
  archive_write_set_format_gnutar(a.get());
  archive_write_add_filter_none(a.get());
  // No close callback: closing the archive does not finish the sink, which is left to the caller.
  if (archive_write_open2(a.get(), &st, nullptr, write_cb, nullptr, nullptr) != ARCHIVE_OK)
    return fail(archive_failure(a.get(), st));
  std::vector<uint8_t> buf(kArchiveChunk);
  // First, because the import starts copying the database as soon as this entry is unpacked, while
  // the blobs still come in.
  AV_CHECK(append_file(a.get(), st, db_copy, std::string(kDbBackupName), buf));
  BlobDirIterator blobs(ctx, listing);
  while (auto blob = blobs.next()) {
    AV_CHECK(append_file(a.get(), st, blob->to_abs_path(),
                         std::string(kBlobsBackupFolder) + "/" + blob->as_name(), buf));
  }
  // The end marker and the last block's fill.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail(archive_failure(a.get(), st));
  return ok();
}

}  // namespace avelin
