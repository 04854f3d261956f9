// What a backup import keeps outside the database it replaces, so that the account's next
// open can take away the blobs of an import that never committed.
#pragma once

#include <string_view>

namespace avelin {

// In the account's folder, beside its database: a random text, then the name of every blob
// the import moves into the blob folder, listed before it is moved, each ended by a NUL.
inline constexpr std::string_view kImportJournalFile = "backup-import.journal";
// The key under which the import puts that random text into the account's database before
// it begins: the backup's database replaces it, so finding it at the next open means the
// import did not commit and its blobs belong to nothing.
inline constexpr std::string_view kImportJournalKey = "backup_import_journal";

}  // namespace avelin
