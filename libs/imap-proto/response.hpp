// Parsed IMAP server responses (RFC 3501 with the extensions the client speaks).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace avelin::imap_proto {

enum class Status { Ok, No, Bad, Preauth, Bye };

// A response code in brackets: [UIDNEXT 5], [PERMANENTFLAGS (\Seen)], [ALERT] ...
struct ResponseCode {
  std::string name;                // upper-case: "UIDNEXT", "ALERT", "CAPABILITY"
  std::optional<uint64_t> number;  // UIDNEXT, UIDVALIDITY, UNSEEN, HIGHESTMODSEQ
  std::vector<std::string> list;   // PERMANENTFLAGS flags, CAPABILITY names, APPENDUID args
  std::string raw;                 // the arguments as sent
};

struct StatusResponse {
  Status status = Status::Ok;
  std::optional<ResponseCode> code;
  std::string text;  // the human-readable text after the code
};

struct CapabilityData {
  std::vector<std::string> names;
};
struct FlagsData {
  std::vector<std::string> flags;
};
struct ListData {
  std::vector<std::string> attributes;  // as sent: "\HasNoChildren", "\Trash"
  std::optional<std::string> delimiter;
  std::string name;  // UTF-8 (modified UTF-7 decoded)
  bool lsub = false;
};
struct StatusData {
  std::string mailbox;
  std::vector<std::pair<std::string, uint64_t>> items;  // upper-case item names
};
struct SearchData {
  std::vector<uint32_t> numbers;
  std::optional<uint64_t> modseq;
};
struct ExistsData {
  uint32_t count = 0;
};
struct RecentData {
  uint32_t count = 0;
};
struct ExpungeData {
  uint32_t seq = 0;
};

// One section of a FETCH response: BODY[], BODY[HEADER], BODY[HEADER.FIELDS (DATE)]...
struct BodySection {
  std::string section;  // the text between the brackets, upper-case ("" for the whole message)
  std::optional<uint32_t> origin;
  std::optional<std::vector<uint8_t>> data;  // none for NIL
  std::optional<uint64_t> oversize;          // a literal above the client's limit was dropped
};

struct FetchData {
  uint32_t seq = 0;
  std::optional<uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<uint64_t> rfc822_size;
  std::optional<std::string> internal_date;
  std::optional<uint64_t> modseq;
  std::vector<BodySection> sections;

  // The whole message (BODY[] or RFC822), if sent.
  const std::vector<uint8_t>* body() const;
  // The header block: BODY[HEADER], RFC822.HEADER or BODY[HEADER.FIELDS ...].
  const std::vector<uint8_t>* header() const;
  // A section by its exact text between the brackets ("HEADER.FIELDS (FROM)").
  const std::vector<uint8_t>* section(std::string_view name) const;
  // True when FLAGS holds the flag (system flags compare without case).
  bool has_flag(std::string_view flag) const;
};

struct QuotaResource {
  std::string name;  // upper-case: "STORAGE", "MESSAGE"
  uint64_t usage = 0;
  uint64_t limit = 0;
};
struct QuotaData {
  std::string root;
  std::vector<QuotaResource> resources;
};
struct QuotaRootData {
  std::string mailbox;
  std::vector<std::string> roots;
};

struct MetadataEntry {
  std::string name;
  std::optional<std::string> value;  // none for NIL
};
struct MetadataData {
  std::string mailbox;
  std::vector<MetadataEntry> entries;  // values absent in the unsolicited form
};

struct IdData {
  std::optional<std::map<std::string, std::string>> fields;  // none for NIL
};
struct EnabledData {
  std::vector<std::string> names;
};
// Anything else: its name (upper-case) and the rest of the response as sent.
struct OtherData {
  std::string name;
  std::string raw;
};

enum class ResponseKind { Untagged, Tagged, Continuation };

struct Response {
  ResponseKind kind = ResponseKind::Untagged;
  std::string tag;           // tagged responses only
  std::string continuation;  // continuation requests: the text after "+ "
  std::variant<StatusResponse, CapabilityData, FlagsData, ListData, StatusData, SearchData,
               ExistsData, RecentData, ExpungeData, FetchData, QuotaData, QuotaRootData,
               MetadataData, IdData, EnabledData, OtherData>
      data;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&data);
  }
  const StatusResponse* status() const { return get<StatusResponse>(); }
  bool is_status(Status s) const { return status() && status()->status == s; }
  // A short single-line rendering for logs (literals shown by size only).
  std::string debug() const;
};

}  // namespace avelin::imap_proto
