#include "lcm/downloads.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <openssl/x509.h>

#include "core/string_utils.h"
#include "core/system.h"
#include "lcm/global.h"
#include "transport/download_client.h"

namespace DSUtil {
namespace {

using Clock = std::chrono::steady_clock;

/// Collects a body in memory, and fails the stream of a server that would never stop sending.
class BoundedBuffer : public std::streambuf {
 public:
  const std::string& text() const { return m_text; }

 private:
  static constexpr std::streamsize max_size = 8 << 20;

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (std::ssize(m_text) + count > max_size || Clock::now() > m_deadline) return 0;
    m_text.append(bytes, static_cast<std::size_t>(count));
    return count;
  }

  const Clock::time_point m_deadline =
      Clock::now() + DSManagerLink::s_system->get_configuration().time_limits.download_stall;
  std::string m_text;
};

/// What OpenSSL trusts by default: the file and the folder that the environment names, else those it was built with.
std::string defaultTrust(const char* variable, const char* built_in) {
  const char* const named = std::getenv(variable);
  return named ? named : built_in;
}

void configure_ssl_options(drovan::SSLOptions& options, const Configuration& settings) {
  options.self_signed_tls_certificate_allowed = false;
  options.verify_peer = settings.IsSslVerifyPeerEnabled();
  if (!options.verify_peer) {
    SYLVAN_LOG(info, lcm_info::ssl_peer_verification_disabled);
    return;
  }
  std::error_code ignored;
  if (const std::string file = settings.GetCAFile(); fs::exists(file, ignored)) {
    options.ca_file = file;
    if (fs::exists(settings.GetCertsPath(), ignored)) options.certs_path = settings.GetCertsPath();
    return;
  }
  static std::once_flag told;
  std::call_once(told, [&] {
    SYLVAN_LOG(
        info, lcm_info::lcm,
        "The CA file " + settings.GetCAFile() + " does not exist; downloads trust what the system trusts by default");
  });
  options.ca_file = defaultTrust(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  options.certs_path = fs::exists(settings.GetCertsPath(), ignored)
                           ? settings.GetCertsPath()
                           : defaultTrust(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

void download(const std::string& url, const Configuration& settings, std::ostream& out) {
  // An archive runs as the broker's user, so it comes only from a server that has proved who it is.
  if (!drovan::string_utils::to_lower(url.substr(0, 8)).starts_with("https://")) {
    throw drovan::exception(
        drovan::config_error::option_value_error,
        "the address " + url + " does not begin with https://, and links are downloaded only over TLS");
  }
  drovan::SSLOptions options;
  configure_ssl_options(options, settings);
  const drovan::download_client::Limits limits{settings.GetDownloadSizeLimit(),
                                               Clock::now() + settings.GetDownloadTimeLimit()};
  drovan::download_client::download_sync(*DSManagerLink::s_system, url, options, out, limits);
}

std::string fetchText(const std::string& url, const Configuration& settings) {
  try {
    BoundedBuffer body;
    std::ostream out(&body);
    download(url, settings, out);
    return body.text();
  } catch (...) {
    SYLVAN_LOG(error, lcm_error::repository_download_failed);
    drovan::handle_exception();
    return {};
  }
}

}  // namespace

fs::path DownloadToTemporaryFile(const std::string& url, const Configuration& settings) {
  FilesystemRemoveGuard file(CreateTemporaryFile());
  if (file.path().empty()) return {};
  std::ofstream out(file.path(), std::ios::binary);
  download(url, settings, out);
  out.close();
  if (!out) throw drovan::exception(drovan::broker_error::file_close_failed, file.path().string());
  return file.release();
}

rapidjson::Document FetchJsonFromUrl(const std::string& url, const Configuration& settings) {
  rapidjson::Document document(rapidjson::kArrayType);
  const std::string body = fetchText(url, settings);
  if (body.empty()) return document;
  if (const auto error = drovan::json_try_parse(body, document)) {
    SYLVAN_LOG(error, drovan::broker_error::json_parse_error, "Got Invalid json file from ", url, ": ", error->text);
  }
  return document;
}

}  // namespace DSUtil
