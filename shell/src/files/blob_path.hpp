// The request paths of the account-file schemes, decoded and checked without touching the
// disk: "/<account folder>/<file>" (avblob) and "/<account folder>/<pack>/<file>"
// (avsticker). The account folder is taken as it stands; pack and file are percent-decoded
// and reduced to their final component, so no name can leave its folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::shell {

enum class AccountFileKind { Blob, Sticker };

// Codes of the refusals (Error::code<AccountFileError>()).
enum class AccountFileError {
  TooFewPieces,  // answered 400 "failed to parse requested url"
  InvalidUtf8,
  InvalidPack,
  InvalidFileName,
  AccountNotFound,
  OutsideFolder,
};

struct AccountFileRequest {
  AccountFileKind kind = AccountFileKind::Blob;
  std::string account_folder;
  std::string pack;  // stickers only
  std::string file_name;
};

// `path` is the request URL's path ("/" when it has none); the query is not part of it.
Result<AccountFileRequest> decode_account_file_path(AccountFileKind kind, std::string_view path);

// The first of `blobdirs` (in the accounts' stored order) whose parent folder ends, by
// components, with the request's account folder.
std::optional<size_t> match_account(const std::vector<std::filesystem::path>& blobdirs,
                                    std::string_view account_folder);

// The file that the request names inside that account, checked to stay in its folder.
Result<std::filesystem::path> resolve_account_file(const std::filesystem::path& blobdir,
                                                   const AccountFileRequest& request);

// All of it: decode, find the account, resolve.
Result<std::filesystem::path> find_account_file(const std::vector<std::filesystem::path>& blobdirs,
                                                const AccountFileRequest& request);

}  // namespace avelin::shell
