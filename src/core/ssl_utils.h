#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/configuration.h"

namespace boost::asio::ssl {
class context;
class verify_context;
}  // namespace boost::asio::ssl

namespace drovan::ssl_utils {

/// Throws crypto_error::ssl_configuration_error if the cipher list is refused. A CA source that cannot be read is
/// logged; one that does not exist is skipped, since only a client that connects over TLS needs one.
void configure_ssl_client_context(boost::asio::ssl::context& context, const SSLOptions& options);
/// Whether OpenSSL knows a cipher of `list`, the form of `SSLOptions::cipher_list`.
bool is_known_cipher_list(const std::string& list);

/// The full paths at which the server's certificate and key are looked for, in that order.
std::array<std::string, 2> identity_files(const SSLServerOptions& options);
/// Those of `identity_files` that do not exist.
std::vector<std::string> missing_identity_files(const SSLServerOptions& options);

/// Warns, once in the life of the process, that self-signed servers are accepted: for a client that connects over TLS
/// with that setting on, which plain connections leave silent.
void note_self_signed_allowed();
/// Warns, once in the life of the process, when `options` verify the peer and neither of their CA sources exists: for
/// a client that is about to connect over TLS, which plain connections and servers never need.
void note_missing_authorities(const SSLOptions& options);

/// A bare certificate or key name is looked up under "certs" first. Throws crypto_error::ssl_configuration_error if
/// the certificate, the key or the cipher list is refused; a missing file is named by its full path.
void configure_ssl_server_context(boost::asio::ssl::context& context, const SSLServerOptions& options);

/// A client's verdict on one certificate of the server's chain: it must be trusted and, if it is the server's own,
/// name `host`. With `self_signed_allowed`, a self-signed chain passes whatever its names.
bool verify_certificate(bool preverified, boost::asio::ssl::verify_context& context, bool self_signed_allowed,
                        const std::string& host);

}  // namespace drovan::ssl_utils
