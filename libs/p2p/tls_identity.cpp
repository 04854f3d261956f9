/*
 * Makes the TLS context an endpoint handshakes with and, once connected, reads the peer's identity
 * back out of its certificate. The endpoint's secret key both fills and signs the certificate;
 * tls_peer_id looks at nothing in the peer's certificate but the public key.
 */
#include "p2p/tls_identity.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "stream/tls.hpp"

namespace avelin::p2p {

namespace ssl = boost::asio::ssl;

Result<std::unique_ptr<ssl::context>> make_tls_context(const SecretKey& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.bytes().data(), 32),
      EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!pkey || !cert) return fail("cannot make the endpoint certificate");
  X509* x = cert.get();
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(x, 2);
  uint8_t serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits 16 bytes as a positive DER integer; a first byte of
  // 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> sn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  BN_to_ASN1_INTEGER(sn.get(), X509_get_serialNumber(x));
  // Dated a day back, so that a peer whose clock runs up to a day slow still finds it valid.
  X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3650L * 24 * 3600);
  const std::string cn = key.public_key().to_hex();
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  // Signing comes last, since the signature covers the fields set above. Ed25519 takes no separate
  // digest, hence the nullptr; X509_sign returns the signature's size, not 1.
  if (X509_set_pubkey(x, pkey.get()) != 1 || X509_sign(x, pkey.get(), nullptr) <= 0)
    return fail("cannot sign the endpoint certificate");

  auto ctx = std::make_unique<ssl::context>(ssl::context::tls);
  SSL_CTX* c = ctx->native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  if (SSL_CTX_use_certificate(c, x) != 1 || SSL_CTX_use_PrivateKey(c, pkey.get()) != 1 ||
      SSL_CTX_check_private_key(c) != 1)
    return fail("cannot load the endpoint certificate");
  // Only Ed25519 signs the handshake: it is the only key an endpoint has.
  SSL_CTX_set1_sigalgs_list(c, "ed25519");
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(c, 0);
  return ctx;
}

Result<PeerId> tls_peer_id(stream::Stream& tls) {
  SSL* h = stream::tls_handle(tls);
  if (!h) return fail("not a TLS stream");
  // Borrowed from the connection, as is the key below: neither is freed here.
  X509* cert = SSL_get0_peer_certificate(h);
  if (!cert) return fail("the peer showed no certificate");
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
    return fail("the peer's certificate has no Ed25519 key");
  uint8_t raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != 32)
    return fail("cannot read the peer's key");
  return PeerId::from_bytes(raw);
}

}  // namespace avelin::p2p
