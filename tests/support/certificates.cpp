#include "support/certificates.h"

#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "protocol/openssl_ptr.h"

namespace drovan::test {
namespace {

void check(bool succeeded) {
  if (!succeeded) throw std::runtime_error("cannot make a test certificate");
}

OpenSslPtr<BIO, BIO_free> create_file(const std::string& path) {
  return OpenSslPtr<BIO, BIO_free>(BIO_new_file(path.c_str(), "w"));
}

}  // namespace

struct Certificates::Identity {
  /// Signs itself when there is no `issuer`.
  Identity(const char* common_name, int extension_id, const std::string& extension_value, const Identity* issuer) {
    if (!issuer) issuer = this;
    X509* const x509 = certificate.get();
    X509_set_version(x509, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600);
    X509_set_pubkey(x509, key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(x509, X509_get_subject_name(issuer->certificate.get()));
    const OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free> extension(
        X509V3_EXT_conf_nid(nullptr, nullptr, extension_id, extension_value.c_str()));
    check(extension && X509_add_ext(x509, extension.get(), -1) && X509_sign(x509, issuer->key.get(), EVP_sha256()));
  }

  OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
  OpenSslPtr<X509, X509_free> certificate{X509_new()};
};

Certificates::Certificates()
    : authority_(std::make_unique<Identity>("test authority", NID_basic_constraints, "critical,CA:TRUE", nullptr)) {
  check(PEM_write_bio_X509(create_file(client_options().ca_file).get(), authority_->certificate.get()));
}

Certificates::~Certificates() = default;

SSLOptions Certificates::client_options() const { return {.certs_path = "", .ca_file = folder_ / "authority.pem"}; }

ssl_utils::SSLServerOptions Certificates::server_options(const std::string& names) {
  return store(Identity("test server", NID_subject_alt_name, names, authority_.get()));
}

ssl_utils::SSLServerOptions Certificates::self_signed_server_options() {
  return store(Identity("lone server", NID_subject_alt_name, "DNS:lone.invalid", nullptr));
}

ssl_utils::SSLServerOptions Certificates::store(const Identity& identity) {
  const std::string stem = folder_ / std::to_string(++stored_);
  const ssl_utils::SSLServerOptions options{.cert_name = stem + ".pem", .cert_key_name = stem + ".key"};
  check(PEM_write_bio_X509(create_file(options.cert_name).get(), identity.certificate.get()));
  check(PEM_write_bio_PrivateKey(create_file(options.cert_key_name).get(), identity.key.get(), nullptr, nullptr, 0,
                                 nullptr, nullptr));
  return options;
}

}  // namespace drovan::test
