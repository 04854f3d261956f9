/*
 * Turns a request path into a file path by working on text and path components alone.
 * decode_account_file_path runs first and needs no account data, so a malformed request is refused
 * before the accounts are read. find_account_file then takes the decoded request, picks the blob
 * folder with match_account and builds the path with resolve_account_file. Refusals carry an
 * AccountFileError code, by which the caller tells them apart.
 */
#include "files/blob_path.hpp"

#include "base/percent.hpp"
#include "base/text.hpp"
#include "util/file_names.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

Error refusal(AccountFileError code, std::string text) { return Error::coded(code, std::move(text)); }

Result<std::string> decode_name(std::string_view piece, bool pack) {
  // Decoding comes after the split at "/", so an encoded slash adds no piece to the request; it
  // can still appear in the decoded text, which is why the final component is taken from that
  // text.
  std::string decoded = percent::decode(piece);
  if (!text::is_valid_utf8(decoded))
    return fail(refusal(AccountFileError::InvalidUtf8, "invalid utf-8 sequence in " + quoted_path(piece)));
  auto name = final_file_name(decoded);
  if (!name) {
    if (pack) return fail(refusal(AccountFileError::InvalidPack, "invalid pack folder " + decoded));
    return fail(refusal(AccountFileError::InvalidFileName, "invalid file name " + decoded));
  }
  return std::move(*name);
}

}  // namespace

Result<AccountFileRequest> decode_account_file_path(AccountFileKind kind, std::string_view path) {
  if (path.empty()) path = "/";
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') {
      pieces.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  // The leading "/" yields an empty first piece, hence need + 1: "/ab12/cat.png" gives "", "ab12"
  // and "cat.png", just enough for a blob. Pieces beyond those needed are ignored.
  const size_t need = kind == AccountFileKind::Blob ? 2 : 3;
  if (pieces.size() < need + 1)
    return fail(refusal(AccountFileError::TooFewPieces, "failed to parse requested url"));
  AccountFileRequest r;
  r.kind = kind;
  r.account_folder = std::string(pieces[1]);
  if (kind == AccountFileKind::Sticker) {
    // Both decoded first, then tested: the pack before the file.
    auto pack = decode_name(pieces[2], true);
    auto file = decode_name(pieces[3], false);
    // Bad UTF-8 in either piece wins over an invalid name: an invalid pack together with a badly
    // encoded file reports InvalidUtf8.
    if (!pack && pack.error().is(AccountFileError::InvalidUtf8)) return fail(pack.error());
    if (!file && file.error().is(AccountFileError::InvalidUtf8)) return fail(file.error());
    if (!pack) return fail(pack.error());
    if (!file) return fail(file.error());
    r.pack = std::move(*pack);
    r.file_name = std::move(*file);
  } else {
    AV_TRY(r.file_name, decode_name(pieces[2], false));
  }
  return r;
}

std::optional<size_t> match_account(const std::vector<fs::path>& blobdirs,
                                    std::string_view account_folder) {
  std::vector<fs::path> want;
  for (const auto& c : fs::path(account_folder))
    if (!c.empty()) want.push_back(c);
  for (size_t i = 0; i < blobdirs.size(); ++i) {
    std::vector<fs::path> have;
    for (const auto& c : blobdirs[i].parent_path())
      if (!c.empty()) have.push_back(c);
    if (want.size() > have.size()) continue;
    bool match = true;
    // Compared from the end by whole components: "ab12" matches "/d/ab12/blobs", whose parent ends
    // in "ab12", but "b12" does not. The size test above keeps the index into the longer list from
    // wrapping below zero.
    for (size_t k = 0; k < want.size() && match; ++k)
      match = have[have.size() - 1 - k] == want[want.size() - 1 - k];
    if (match) return i;
  }
  return std::nullopt;
}

Result<fs::path> resolve_account_file(const fs::path& blobdir, const AccountFileRequest& r) {
  if (r.kind == AccountFileKind::Blob) {
    fs::path file = blobdir / r.file_name;
    bool has_account = false;
    for (const auto& c : file)
      if (c.native() == r.account_folder) has_account = true;
    // Joining with an absolute name would replace the whole folder, and a name with a slash would
    // add a level; in both cases filename() differs from the requested name and the request is
    // refused.
    if (file.filename() != r.file_name || !has_account)
      return fail(refusal(AccountFileError::OutsideFolder,
                          "blob path " + quoted_path(file.native()) + " is not inside account folder " +
                              r.account_folder));
    return file;
  }
  // The stickers folder lies beside the blob folder, in the account's own folder.
  fs::path file = blobdir.parent_path() / "stickers" / r.pack / r.file_name;
  if (file.filename() != r.file_name || file.parent_path().filename() != r.pack ||
      file.parent_path().parent_path().filename() != "stickers")
    return fail(refusal(AccountFileError::OutsideFolder,
                        "sticker path " + quoted_path(file.native()) + " is not inside the stickers folder"));
  return file;
}

Result<fs::path> find_account_file(const std::vector<fs::path>& blobdirs, const AccountFileRequest& r) {
  auto i = match_account(blobdirs, r.account_folder);
  if (!i) return fail(refusal(AccountFileError::AccountNotFound, "account not found"));
  return resolve_account_file(blobdirs[*i], r);
}

}  // namespace avelin::shell
