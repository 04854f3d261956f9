// The shell's private temporary folder: files the web interface or the notifications must
// hand to the system by path, each in a fresh sub-folder of its own. Emptied at start and at
// exit. Every path it creates or deletes stays inside the folder.
//
// The folder belongs to the user alone: "orvane-korvel-tmp" in $XDG_RUNTIME_DIR (0700, our
// owner, never a link), or a fresh mkdtemp folder in the system temporary directory when no
// runtime directory can be had. Clearing walks it by descriptors and never follows a link.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "util/file_names.hpp"

namespace avelin::shell {

inline constexpr std::string_view TMP_FOLDER_NAME = "orvane-korvel-tmp";

// Codes of the errors below (Error::code<TempFileError>()); each error's text is the
// variant's name, "Io(...)" and "Base64Decode(...)" with the cause's description.
enum class TempFileError {
  Io,
  Korvel,
  Base64Decode,
  InvalidFileName,
  PathNotValidUtf8,
  PathToDeleteOutsideOfTempDir,
  SourcePathOutsideOfBlobsDir,
};

// "Io(<system message> (os error N))".
Error temp_io_error(int errnum);
Error temp_error(TempFileError kind);

struct TempFolderOptions {
  // $XDG_RUNTIME_DIR when empty; an empty variable means none.
  std::filesystem::path runtime_dir;
  // Where a mkdtemp folder goes without a runtime directory; empty: the system's.
  std::filesystem::path system_tmp_dir;
};

// An open file in the folder and its path.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;  // owned; closed by close() or the destructor
  TempFile() = default;
  TempFile(std::filesystem::path p, int f) : path(std::move(p)), fd(f) {}
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;
  ~TempFile();
  Result<void> write_all(std::string_view bytes);
  Result<void> close();
};

class TempFolder {
 public:
  // Finds or makes the folder (prepare) and empties it (clear).
  static Result<std::shared_ptr<TempFolder>> open(TempFolderOptions options = {});
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Removes every entry of the folder (links as links); answers how many top-level entries
  // went. The first failure stops it.
  Result<size_t> clear();
  // A new sub-folder with an empty file named after the last component of `name`.
  Result<TempFile> create_tmp_file(std::string_view name);
  // The decoded bytes as a new file; its path as text.
  Result<std::string> write_temp_file_from_base64(std::string_view name, std::string_view base64);
  Result<std::string> write_temp_file(std::string_view name, std::string_view content);
  // Copies a file of an account's blob folder: `source` must be a file directly inside
  // "<accounts_dir>/<account>/av.db-blobs", spelled as `accounts_dir` is.
  Result<std::string> copy_blob_file(std::string_view file_name, const std::filesystem::path& source,
                                     std::string_view accounts_dir);
  // Deletes a file inside the folder (its sub-folder stays). A missing file is an Io error.
  Result<void> remove_temp_file(const std::filesystem::path& path);

  TempFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

 private:
  std::filesystem::path path_;
  int fd_;  // the folder, opened without following links
};

}  // namespace avelin::shell
