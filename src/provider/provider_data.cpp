// The rows of the provider database. Server settings are those the providers publish in
// their own help pages; they were not checked against the live servers. The example.*
// records are fictitious (reserved names) and are what the tests use.
#include "provider/provider.hpp"

namespace avelin {

namespace {

// Every record's overview page is this prefix plus a slug of its own. The site does not
// exist yet; the reserved top-level name keeps clients from reaching anybody else.
constexpr std::string_view kOverviewBase = "https://avelin.invalid/providers/";

std::string overview(std::string_view slug) {
  return std::string(kOverviewBase) + std::string(slug);
}

ProviderServer imap(Socket s, std::string host, uint16_t port,
                    UsernamePattern u = UsernamePattern::EmailAddress) {
  return {Protocol::Imap, s, std::move(host), port, u};
}
ProviderServer smtp(Socket s, std::string host, uint16_t port,
                    UsernamePattern u = UsernamePattern::EmailAddress) {
  return {Protocol::Smtp, s, std::move(host), port, u};
}

Provider record(std::string id, ProviderStatus status, std::string before_hint,
                std::vector<ProviderServer> servers) {
  Provider p;
  p.overview_page = overview(id);
  p.id = std::move(id);
  p.status = status;
  p.before_login_hint = std::move(before_hint);
  p.server = std::move(servers);
  return p;
}

constexpr auto kWorks = ProviderStatus::Works;
constexpr auto kPrep = ProviderStatus::NeedsPreparation;
constexpr auto kBroken = ProviderStatus::Broken;
constexpr auto kSsl = Socket::Ssl;
constexpr auto kStarttls = Socket::Starttls;

const char* kAppPassword = "You must create an app-specific password before login.";

std::vector<Provider> make_records() {
  std::vector<Provider> r;
  r.push_back(record("gmail", kPrep, kAppPassword,
                     {imap(kSsl, "imap.gmail.com", 993), smtp(kSsl, "smtp.gmail.com", 465)}));
  r.push_back(record("yahoo", kPrep, kAppPassword,
                     {imap(kSsl, "imap.mail.yahoo.com", 993),
                      smtp(kSsl, "smtp.mail.yahoo.com", 465)}));
  r.push_back(record("aol", kPrep, kAppPassword,
                     {imap(kSsl, "imap.aol.com", 993), smtp(kSsl, "smtp.aol.com", 465)}));
  r.push_back(record("icloud", kPrep, kAppPassword,
                     {imap(kSsl, "imap.mail.me.com", 993),
                      smtp(kStarttls, "smtp.mail.me.com", 587)}));
  r.push_back(record("fastmail", kPrep, kAppPassword,
                     {imap(kSsl, "imap.fastmail.com", 993),
                      smtp(kSsl, "smtp.fastmail.com", 465)}));
  r.push_back(record("gmx.net", kPrep, "Manually enabling IMAP/SMTP is required.",
                     {imap(kSsl, "imap.gmx.net", 993), smtp(kSsl, "mail.gmx.net", 465)}));
  r.push_back(record("web.de", kPrep, "Manually enabling IMAP/SMTP is required.",
                     {imap(kSsl, "imap.web.de", 993), smtp(kStarttls, "smtp.web.de", 587)}));
  r.push_back(record("posteo", kWorks, "",
                     {imap(kSsl, "posteo.de", 993), smtp(kSsl, "posteo.de", 465)}));
  r.push_back(record("mailbox.org", kWorks, "",
                     {imap(kSsl, "imap.mailbox.org", 993),
                      smtp(kSsl, "smtp.mailbox.org", 465)}));
  r.push_back(record("disroot.org", kWorks, "",
                     {imap(kSsl, "disroot.org", 993), smtp(kSsl, "disroot.org", 465)}));
  r.push_back(record("riseup.net", kWorks, "",
                     {imap(kSsl, "mail.riseup.net", 993, UsernamePattern::EmailLocalPart),
                      smtp(kSsl, "mail.riseup.net", 465, UsernamePattern::EmailLocalPart)}));
  r.push_back(record("zoho", kWorks, "",
                     {imap(kSsl, "imap.zoho.com", 993), smtp(kSsl, "smtp.zoho.com", 465)}));

  // Fictitious records on reserved names, for the tests.
  r.push_back(record("example.net", kBroken, "This is a fictitious example provider.",
                     {imap(kSsl, "imap.example.net", 993), smtp(kSsl, "smtp.example.net", 465)}));
  Provider org = record("example.org", kWorks, "", {});
  org.max_smtp_rcpt_to = 30;
  r.push_back(std::move(org));
  Provider com = record("provider.example", kPrep, "This is a fictitious example provider.",
                        {imap(kSsl, "imap.provider.example", 1337),
                         smtp(kStarttls, "smtp.provider.example", 1337, UsernamePattern::EmailLocalPart)});
  com.after_login_hint = "Welcome to the fictitious example provider.";
  com.config_defaults = std::vector<ConfigDefault>{{Config::MvboxMove, "0"}};
  r.push_back(std::move(com));
  return r;
}

}  // namespace

const std::vector<Provider>& provider_records() {
  static const std::vector<Provider> records = make_records();
  return records;
}

const std::vector<ProviderDomain>& provider_domains() {
  static const std::vector<ProviderDomain> domains = [] {
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"gmail.com", "gmail"},
        {"googlemail.com", "gmail"},
        {"yahoo.com", "yahoo"},
        {"yahoo.de", "yahoo"},
        {"yahoo.co.uk", "yahoo"},
        {"aol.com", "aol"},
        {"icloud.com", "icloud"},
        {"me.com", "icloud"},
        {"mac.com", "icloud"},
        {"fastmail.com", "fastmail"},
        {"gmx.net", "gmx.net"},
        {"gmx.de", "gmx.net"},
        {"gmx.at", "gmx.net"},
        {"gmx.ch", "gmx.net"},
        {"web.de", "web.de"},
        {"posteo.de", "posteo"},
        {"posteo.net", "posteo"},
        {"mailbox.org", "mailbox.org"},
        {"disroot.org", "disroot.org"},
        {"riseup.net", "riseup.net"},
        {"zohomail.com", "zoho"},
        {"zoho.com", "zoho"},
        {"example.net", "example.net"},
        {"mail.example.net", "example.net"},
        {"example.org", "example.org"},
        {"*.example.org", "example.org"},
        {"provider.example", "provider.example"},
        {"*.provider.example", "provider.example"},
    };
    std::vector<ProviderDomain> out;
    for (const auto& [pattern, id] : rows)
      out.push_back({pattern, get_provider_by_id(id)});
    return out;
  }();
  return domains;
}

}  // namespace avelin
