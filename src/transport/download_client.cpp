#include "transport/download_client.h"

#include <algorithm>
#include <future>
#include <limits>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "core/network_thread.h"
#include "core/system.h"
#include "core/time_limits.h"
#include "core/url.h"
#include "transport/detail/streams.h"
#include "transport/http_request.h"

namespace drovan::download_client {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

/// How often a download that waits looks whether the System has stopped.
constexpr std::chrono::milliseconds stop_check_period{20};

/// Nothing can interrupt a name lookup, so it gets a thread that nobody has to wait for.
std::future<SocketControl::Endpoints> look_up(const std::string& host, const std::string& service) {
  std::packaged_task<SocketControl::Endpoints()> lookup([host, service] {
    const addrinfo hints{.ai_socktype = SOCK_STREAM};
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
    return code == 0 ? SocketControl::Endpoints::create(found, host, service) : SocketControl::Endpoints();
  });
  auto endpoints = lookup.get_future();
  std::thread(std::move(lookup)).detach();
  return endpoints;
}

/// Blocking socket calls cannot time out, so each step is asynchronous, on a context that only the caller runs.
class Download : public std::enable_shared_from_this<Download> {
 public:
  Download(const ISystem& system, url_helper::UrlInfo url, asio::ssl::context& tls, const Limits& limits)
      : system_(system), url_(std::move(url)), deadline_(limits.deadline), stream_(asio::make_strand(context_), tls) {
    parser_.body_limit(limits.max_body_bytes);
  }

  void connect(bool self_signed_allowed) {
    if (const IoError error = expect_server(stream_, url_.host, self_signed_allowed)) throw exception(error);
    const SocketControl::Endpoints endpoints = resolve();
    require("connect", wait([&](auto done) { control_.connect(endpoints, done); }));
    require("handshake", wait([&](auto done) { stream_.async_handshake(TlsStream::client, done); }));
  }

  void send_request() {
    http::request<http::empty_body> request(http::verb::get, url_.target.empty() ? "/" : url_.target, 11);
    request.set(http::field::host, url_.host);
    request.set(http::field::user_agent, "Boost.Beast/189");
    require("write", wait([&](auto done) { http::async_write(stream_, request, done); }));
  }

  void read_header() {
    const IoError error = wait([&](auto done) { http::async_read_header(stream_, buffer_, parser_, done); });
    if (error) throw exception(error);
    const unsigned status = parser_.get().result_int();
    if (status / 100 != 2) throw exception(network_error::http_status_not_ok, std::to_string(status));
  }

  void read_body(std::ostream& out) {
    buffer_.reserve(io_block_size);
    std::vector<char> piece(io_block_size);
    auto& room = parser_.get().body();
    while (!parser_.is_done() && out) {
      room.data = piece.data();
      room.size = piece.size();
      const IoError error = wait([&](auto done) { http::async_read_some(stream_, buffer_, parser_, done); });
      if (error && error != http::error::need_buffer) throw exception(error);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size() - room.size));
    }
    if (!out.flush()) throw exception(broker_error::file_write_failed);
  }

  /// The message is complete, so it does not matter how the server leaves.
  void shut_down() {
    wait([&](auto done) { stream_.async_shutdown(done); }, limits().closing);
  }

 private:
  struct Completion {
    void operator()(const IoError& error, std::size_t /*bytes*/ = 0) const { *result = error; }
    std::optional<IoError>* result;
  };

  SocketControl::Endpoints resolve() const {
    SYLVAN_MAY_WAIT("A download");
    // Such a name never exists (RFC 6761), so no name server is asked about it.
    if (url_.host.ends_with(".invalid")) require("resolve", asio::error::host_not_found);
    auto lookup = look_up(url_.host, std::to_string(url_.port));
    const auto deadline = std::chrono::steady_clock::now() + within(limits().download_stall);
    while (lookup.wait_for(stop_check_period) != std::future_status::ready) {
      if (system_.is_stopped()) require("resolve", asio::error::operation_aborted);
      if (std::chrono::steady_clock::now() > deadline) require("resolve", asio::error::timed_out);
    }
    SocketControl::Endpoints endpoints = lookup.get();
    if (endpoints.empty()) require("resolve", asio::error::host_not_found);
    return endpoints;
  }

  const TimeLimits& limits() const { return system_.get_configuration().time_limits; }

  template <class Start>
  IoError wait(Start start) {
    return wait(start, limits().download_stall);
  }
  template <class Start>
  IoError wait(Start start, std::chrono::milliseconds limit) {
    std::optional<IoError> result;
    control_.limit(within(limit), weak_from_this());
    start(Completion{&result});
    context_.restart();
    while (!result) {
      if (system_.is_stopped()) control_.abort();
      context_.run_one_for(stop_check_period);
    }
    return control_.end_limit(*result);
  }

  /// `limit`, or less if the whole download has to end sooner.
  std::chrono::milliseconds within(std::chrono::milliseconds limit) const {
    const auto left = deadline_ - std::chrono::steady_clock::now();
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0), limit);
  }

  static void require(const char* step, const IoError& error) {
    if (error) throw boost::system::system_error(error, step);
  }

  const ISystem& system_;
  const url_helper::UrlInfo url_;
  const std::chrono::steady_clock::time_point deadline_;
  asio::io_context context_;
  TlsStream stream_;
  SocketControl control_{stream_.next_layer()};
  http::response_parser<http::buffer_body> parser_;
  MessageBuffer<decltype(parser_)> buffer_{parser_};
};

}  // namespace

void download_sync(ISystem& system, const std::string& url, const SSLOptions& ssl_options, std::ostream& out,
                   const Limits& limits) {
  url_helper::UrlInfo parts = url_helper::parse_url(url, true);
  if (!fits_request_line(parts.host)) throw exception(broker_error::url_parse_error, "Invalid host specified");
  if (!fits_request_line(parts.target)) throw exception(broker_error::url_parse_error, "Invalid target specified");

  asio::ssl::context tls(asio::ssl::context::tlsv12_client);
  ssl_utils::configure_ssl_client_context(tls, ssl_options);
  ssl_utils::note_missing_authorities(ssl_options);
  const auto download = std::make_shared<Download>(system, std::move(parts), tls, limits);
  download->connect(ssl_options.self_signed_tls_certificate_allowed &&
                    system.get_configuration().ssl_options.self_signed_tls_certificate_allowed);
  download->send_request();
  download->read_header();
  download->read_body(out);
  download->shut_down();
}

}  // namespace drovan::download_client
