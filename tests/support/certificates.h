#pragma once

#include <memory>
#include <string>

#include "core/configuration.h"
#include "support/temp_dir.h"

namespace drovan::test {

/// A certificate authority made for one test, with the files of the certificates it issues.
class Certificates {
 public:
  Certificates();
  ~Certificates();

  /// Options that trust this authority and nothing else.
  SSLOptions client_options() const;

  /// Options with a new certificate from this authority for `names`, in the syntax of subjectAltName.
  ssl_utils::SSLServerOptions server_options(const std::string& names = "DNS:localhost,IP:127.0.0.1");

  /// Options with a new certificate that signs itself and names no real host.
  ssl_utils::SSLServerOptions self_signed_server_options();

 private:
  struct Identity;

  ssl_utils::SSLServerOptions store(const Identity& identity);

  TempDir folder_;
  std::unique_ptr<Identity> authority_;
  int stored_ = 0;
};

}  // namespace drovan::test
