/*
 * Prepares the TLS contexts of a client and of a server, and decides whether a client accepts a
 * certificate that it is shown. Both configuring functions set the same protocol options and the
 * same idle buffer mode first, then load their files, and take the cipher list last. What a server
 * can't do without throws, while optional files that fail to load are only logged. The context
 * keeps the settings made before a throw, so one that failed halfway is not ready for use. The
 * file checks and the loading share one path lookup, so they speak of the same files.
 */
#include "core/ssl_utils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/verify_context.hpp>

#include "core/error.h"
#include "core/logging.h"

namespace drovan::ssl_utils {
namespace {

namespace ssl = boost::asio::ssl;

// Shared by client and server: these flags rule out everything below TLS 1.2, and a peer can't
// start a renegotiation on an open connection.
constexpr ssl::context::options protocol_options =
    ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
    ssl::context::no_tlsv1_1 | ssl::context::single_dh_use | SSL_OP_NO_RENEGOTIATION;

// Uses the overload that doesn't throw, so a path that can't be examined, for instance for lack of
// permission, counts as missing.
bool exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// With "server.pem" this gives "certs/server.pem" if that exists and "server.pem" otherwise. A
// name with a folder in it, such as "keys/server.pem", is used as it stands. Relative results
// depend on the working directory.
std::string locate(const std::filesystem::path& name) {
  return !name.has_parent_path() && ssl_utils::exists("certs" / name) ? "certs" / name : name;
}

void warn_if(const boost::system::error_code& error, const char* step, const std::string& name) {
  if (error) SYLVAN_LOG(warning, crypto_error::ssl_configuration_error, step, name, error.message());
}

// The strict counterpart of `warn_if`, for the certificate and key, without which a server can't
// complete its handshakes.
void throw_if(const boost::system::error_code& error, const std::string& step, const std::string& name) {
  if (error) throw exception(crypto_error::ssl_configuration_error, step + " - " + name + " - " + error.message());
}

void set_cipher_list(ssl::context& context, const std::string& list) {
  // OpenSSL skips the names that it doesn't know and reports failure only if no cipher is left, so
  // a list with one misspelt entry among good ones passes.
  if (SSL_CTX_set_cipher_list(context.native_handle(), list.c_str()) != 1) {
    throw exception(crypto_error::ssl_configuration_error, "SSL_CTX_set_cipher_list - " + list);
  }
}

}  // namespace

bool is_known_cipher_list(const std::string& list) {
  // The list is tried on a throwaway context, so no context in use changes. If that context can't
  // be created, the answer is false, as for an unknown list.
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  return context && SSL_CTX_set_cipher_list(context.get(), list.c_str()) == 1;
}

namespace {

// The two sources are independent: one that fails is logged and the other is still tried.
void load_authorities(ssl::context& context, const SSLOptions& options) {
  boost::system::error_code error;
  if (ssl_utils::exists(options.ca_file)) {
    context.load_verify_file(options.ca_file, error);
    warn_if(error, "load_verify_file", options.ca_file);
  }
  if (ssl_utils::exists(options.certs_path)) {
    // OpenSSL only notes the folder here and searches it during a handshake, by file names made
    // from the hash of the subject. A certificate under another name is not found, and no error
    // shows at this point.
    context.add_verify_path(options.certs_path, error);
    warn_if(error, "add_verify_path", options.certs_path);
  }
}

void load_identity(ssl::context& context, const SSLServerOptions& options) {
  // Checked before loading so that one message can name both files. Loading alone would stop at
  // the certificate and leave a missing key for the next attempt.
  if (const auto missing = missing_identity_files(options); !missing.empty()) {
    std::string names = missing.front();
    for (std::size_t index = 1; index < missing.size(); ++index) names += " and " + missing[index];
    throw exception(crypto_error::ssl_configuration_error,
                    "use_certificate_file - " + names + " - No such file or directory");
  }
  boost::system::error_code error;
  const std::string certificate = locate(options.cert_name);
  context.use_certificate_file(certificate, ssl::context::pem, error);
  throw_if(error, "use_certificate_file", certificate);
  const std::string key = locate(options.cert_key_name);
  // The key comes after the certificate because OpenSSL then compares the two, and refuses a key
  // of the same type that doesn't belong to the certificate.
  context.use_private_key_file(key, ssl::context::pem, error);
  throw_if(error, "use_private_key_file", key);
}

// Lets the helpers below give up with an empty text: they only feed a log message, and must not
// disturb the verdict on a certificate.
std::string unavailable(const char* reason) {
  SYLVAN_DEBUG(l1, "SSLUtils", reason);
  return {};
}

std::string get_x509_name(X509* certificate) {
  constexpr int longest_name = 1000;
  const std::unique_ptr<BIO, decltype(&BIO_vfree)> bio(BIO_new(BIO_s_mem()), BIO_vfree);
  if (!bio) return unavailable("BIO allocation failed");
  const int length =
      certificate ? X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 1, XN_FLAG_ONELINE) : 0;
  if (length < 1) return unavailable("No subject name data");
  // The length printed bounds the buffer, up to 1000 bytes: a subject of 1500 bytes is cut to its
  // first 1000.
  std::string name(std::min(length, longest_name), '\0');
  if (BIO_read(bio.get(), name.data(), static_cast<int>(name.size())) < 0) return unavailable("BIO read failed");
  return name;
}

std::string get_fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!certificate || X509_digest(certificate, EVP_sha1(), digest, &size) != 1) {
    return unavailable("Failed to extract SHA1 fingerprint from certificate");
  }
  std::ostringstream text;
  text << "< " << std::hex;
  // Each byte is widened to `unsigned` because the stream would print an `unsigned char` as a
  // character. There is no padding: the bytes 0A and FF come out as "a ff".
  for (const unsigned byte : std::span(digest, size)) text << byte << ' ';
  text << '>';
  return text.str();
}

/// A connection that waits for its peer then holds no buffers: tens of kilobytes each, for many idle connections.
void release_idle_buffers(ssl::context& context) {
  SSL_CTX_set_mode(context.native_handle(), SSL_MODE_RELEASE_BUFFERS);
}

}  // namespace

std::array<std::string, 2> identity_files(const SSLServerOptions& options) {
  const auto full = [](const std::string& name) {
    // `absolute` and `lexically_normal` work on the text of the path, so this succeeds for a file
    // that doesn't exist and can still be named in a message.
    return std::filesystem::absolute(locate(name)).lexically_normal().string();
  };
  return {full(options.cert_name), full(options.cert_key_name)};
}

std::vector<std::string> missing_identity_files(const SSLServerOptions& options) {
  std::vector<std::string> missing;
  for (const std::string& path : identity_files(options)) {
    if (!ssl_utils::exists(path)) missing.push_back(path);
  }
  return missing;
}

void configure_ssl_client_context(ssl::context& context, const SSLOptions& options) {
  context.set_options(protocol_options);
  release_idle_buffers(context);
  // Otherwise the context keeps its verify mode; a new one doesn't make a client reject a server
  // over its certificate.
  if (options.verify_peer) context.set_verify_mode(ssl::verify_peer);
  load_authorities(context, options);
  set_cipher_list(context, options.cipher_list);
}

void note_self_signed_allowed() {
  static std::atomic_flag noted;
  if (!noted.test_and_set()) {
    SYLVAN_LOG(warning, crypto_error::self_signed_certificates_allowed, "Enabled by configuration");
  }
}

void note_missing_authorities(const SSLOptions& options) {
  // Returns before touching the flag, so a call that has nothing to report doesn't use up the
  // single warning.
  if (!options.verify_peer || ssl_utils::exists(options.ca_file) || ssl_utils::exists(options.certs_path)) return;
  static std::atomic_flag noted;
  if (!noted.test_and_set()) {
    SYLVAN_LOG(warning, crypto_error::ssl_configuration_error, "no CA certificate source available",
               "neither the file " + options.ca_file + " nor the folder " + options.certs_path +
                   " exists, so no server certificate can be trusted: set \"ca_file\" or \"certs_path\" under \"ssl\"");
  }
}

void configure_ssl_server_context(ssl::context& context, const SSLServerOptions& options) {
  context.set_options(protocol_options | SSL_OP_CIPHER_SERVER_PREFERENCE);
  release_idle_buffers(context);
  // `verify_peer` alone asks the client for a certificate but lets a client that sends none go on;
  // requiring one would take `fail_if_no_peer_cert` as well.
  context.set_verify_mode(ssl::verify_peer);
  // A server that asks for client certificates can resume a session only if it has named itself.
  constexpr unsigned char session_context[] = "sylvan";
  // `sizeof` counts the closing zero, so the id has 7 bytes, within OpenSSL's limit of 32.
  SSL_CTX_set_session_id_context(context.native_handle(), session_context, sizeof session_context);

  load_identity(context, options);
  if (ssl_utils::exists(options.tmp_dh_file)) {
    boost::system::error_code error;
    context.use_tmp_dh_file(options.tmp_dh_file, error);
    warn_if(error, "use_tmp_dh_file", options.tmp_dh_file);
  }
  set_cipher_list(context, options.cipher_list);
}

bool verify_certificate(bool preverified, ssl::verify_context& context, bool self_signed_allowed,
                        const std::string& host) {
  X509_STORE_CTX* const store = context.native_handle();
  // OpenSSL keeps the last error in the store while it walks the chain, so once a self-signed
  // error has been let through, later calls for the same chain can still see it.
  const int result = X509_STORE_CTX_get_error(store);
  const bool self_signed =
      result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
  if (self_signed) SYLVAN_DEBUG(l1, "SSLUtils", "Self signed certificate in chain");
  // The host check fails whatever is not preverified and compares names only at depth 0, the
  // server's own certificate. The second half overrides it for the two self-signed errors alone;
  // an expired certificate, for example, gets no such pass.
  const bool verdict = ssl::host_name_verification(host)(preverified, context) || (self_signed && self_signed_allowed);

  const auto describe = [&] {
    X509* const certificate = X509_STORE_CTX_get_current_cert(store);
    std::ostringstream text;
    text << "Verifying '" << get_x509_name(certificate) << "' for host " << host
         << " with preverified flag=" << preverified << " and fingerprint " << get_fingerprint(certificate)
         << " and self signed certificate allowed: " << self_signed_allowed
         << " and rfc2818. Verification result: " << verdict
         << ", with X509 verification result: " << X509_verify_cert_error_string(result) << " and depth "
         << X509_STORE_CTX_get_error_depth(store);
    return text.str();
  };
  if (verdict) {
    SYLVAN_DEBUG(l2, "SSLUtils", describe());
  } else {
    SYLVAN_LOG(error, crypto_error::certificate_validation_failed, describe());
  }
  // False ends the verification, and with `verify_peer` set the handshake fails.
  return verdict;
}

}  // namespace drovan::ssl_utils
