#include "transport/http_connection.h"

#include <atomic>

#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/logging.h"
#include "core/peer_account.h"
#include "core/ssl_utils.h"
#include "core/system.h"
#include "core/time_limits.h"
#include "transport/connection_factory.h"
#include "transport/detail/connection_steps.h"
#include "transport/detail/streams.h"
#include "transport/detail/turn_executor.h"

namespace drovan {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using OutgoingRequest = http::request<http::string_body>;
using OutgoingResponse = http::response<http::string_body>;

/// A text body that grows with the bytes that arrive: the length that a header declares reserves nothing.
struct ArrivingBody : http::string_body {
  class reader {
   public:
    template <bool is_request, class Fields>
    reader(http::header<is_request, Fields>& /*header*/, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& /*length*/, beast::error_code& error) { error = {}; }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& error) {
      error = {};
      const std::size_t before = body_.size();
      const std::size_t bytes = asio::buffer_size(buffers);
      body_.resize(before + bytes);  // which doubles the storage when it is full
      return asio::buffer_copy(asio::buffer(body_.data() + before, bytes), buffers);
    }

    void finish(beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

template <bool is_request>
struct IncomingMessage {
  IncomingMessage() { parser.body_limit(is_request ? 1024 * 1024 : 8 * 1024 * 1024); }

  /// What the message holds so far.
  std::size_t held() const { return buffer.capacity() + parser.get().body().capacity(); }

  http::parser<is_request, ArrivingBody> parser;
  MessageBuffer<decltype(parser)> buffer{parser};
};

using IncomingRequest = IncomingMessage<true>;
using IncomingResponse = IncomingMessage<false>;

HTTPRequest to_request(http::request<ArrivingBody> message) {
  HTTPRequest request{message.method_string(), message.target(), message.version(), {}, std::move(message.body())};
  for (const auto& field : message) request.fields.emplace_back(field.name_string(), field.value());
  return request;
}

}  // namespace

template <class Stream>
class BaseHTTPConnection : public IHTTPConnection,
                           public IStreamSource<Stream>,
                           public ConnectionSteps<BaseHTTPConnection<Stream>>,
                           public std::enable_shared_from_this<BaseHTTPConnection<Stream>> {
  using Steps = ConnectionSteps<BaseHTTPConnection>;
  friend Steps;

 public:
  template <class... Args>
  explicit BaseHTTPConnection(ISystem& system, Args&... args)
      : lease_(system.lease_network_context()), stream_(asio::make_strand(lease_.context()), args...) {}

  void connect(const std::string& host, std::uint16_t port, Callback callback) override {
    host_ = host;
    port_ = port;
    SYLVAN_DEBUG(l1, "BaseHTTPConnection", "Resolving address", host, port);
    start(&BaseHTTPConnection::resolve, std::move(callback));
  }

  void http_post(const std::string& target, std::string body, WriteCallback callback) override {
    if (posting_.exchange(true)) throw exception(network_error::http_post_called_twice);
    auto request = std::make_shared<OutgoingRequest>(http::verb::post, target, version_.load(), std::move(body));
    request->set(http::field::host, host_);
    write(std::move(request), std::move(callback));
  }

  void read_response(ResponseCallback callback) override {
    read(&BaseHTTPConnection::on_read_response, std::move(callback));
  }

  Socket& socket() override { return beast::get_lowest_layer(stream_); }

  void complete_accept(Callback callback) override { start(&BaseHTTPConnection::accept, std::move(callback)); }

  void read_request(RequestCallback callback) override {
    read(&BaseHTTPConnection::on_read_request, std::move(callback));
  }

  void http_response(std::string body, WriteCallback callback) override {
    respond(http::status::ok, std::move(body), std::move(callback));
  }

  void send_http_internal_server_error(const std::error_code& error, WriteCallback callback) override {
    respond(http::status::internal_server_error,
            "An error occurred: (" + std::to_string(error.value()) + "): '" + error.message() + "'",
            std::move(callback));
  }

  void shutdown() override { start(&BaseHTTPConnection::shut_down); }
  void cancel() override { start(&BaseHTTPConnection::abort); }

  void limit_records(std::shared_ptr<RecordLimit> peer_records) override {
    this->limit_peer_records(std::move(peer_records));
  }

  void charge_to(std::shared_ptr<PeerAccount> account, std::function<void(std::size_t held)> on_held) override {
    account_ = std::move(account);
    on_held_ = std::move(on_held);
  }

  ~BaseHTTPConnection() override {
    if (account_) account_->release(PeerAccount::Holding::arriving, held_);
  }

  unsigned get_http_version() const override { return version_; }
  asio::io_context& get_io_context() override { return control_.io_context(); }

  Stream take_stream() override {
    control_.release();
    return std::move(stream_);
  }
  NetworkLease take_lease() override { return std::move(lease_); }

 protected:
  using Steps::log_failure;
  using Steps::start;
  using Steps::step;

  void limit_step() { this->limit(lease_.time_limits().handshake_step); }

  /// The server that `connect` was given, as a URL without a path.
  std::string server_url() const {
    constexpr bool tls = !std::is_same_v<Stream, Socket>;
    const bool literal_ipv6 = host_.find(':') != std::string::npos;
    return (tls ? "https://" : "http://") + (literal_ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  }

  /// Over TLS, these two go on to the handshake.
  virtual void on_tcp_connected(Callback callback) { finish_connect(std::move(callback), {}); }
  virtual void on_accept(Callback callback) { finish_accept(std::move(callback), {}); }

  void finish_connect(Callback callback, IoError error) {
    error = control_.end_limit(error);
    if (error == asio::ssl::error::stream_truncated) {
      // What a server without TLS does with the first bytes of a TLS handshake.
      log_failure(network_error::http_connect_failed, error, server_url(),
                  "the server ended the connection in the TLS handshake: if that port serves plain HTTP, the URL "
                  "needs http://");
    } else if (error.category() == asio::error::get_ssl_category() &&
               ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      log_failure(network_error::http_connect_failed, error, server_url(),
                  "the server's certificate is not trusted here: give --ssl-ca-file the server's certificate, or "
                  "that of the authority that signed it");
    } else {
      log_failure(network_error::http_connect_failed, error, server_url());
    }
    notify(callback, error);
  }

  void finish_accept(Callback callback, IoError error) { notify(callback, control_.end_limit(error)); }

  NetworkLease lease_;
  Stream stream_;
  SocketControl control_{beast::get_lowest_layer(stream_)};
  std::string host_;
  std::uint16_t port_ = 0;

 private:
  template <class Incoming, class Handler>
  using OnRead = void (BaseHTTPConnection::*)(std::shared_ptr<Incoming>, Handler, IoError, std::size_t);

  // The first steps of the operations, on the strand.

  void resolve(Callback callback) {
    limit_step();
    control_.resolve(host_, port_, step(&BaseHTTPConnection::on_resolve, std::move(callback)));
  }

  void accept(Callback callback) {
    limit_step();
    control_.tune();
    on_accept(std::move(callback));
  }

  template <class Message>
  void start_write(std::shared_ptr<Message> message, WriteCallback callback) {
    limit_step();
    http::async_write(stream_, *message, step(&BaseHTTPConnection::on_write, message, std::move(callback)));
  }

  template <class Incoming, class Handler>
  void start_read(OnRead<Incoming, Handler> on_read, Handler callback) {
    limit_step();
    read_more(on_read, std::make_shared<Incoming>(), std::move(callback), 0);
  }

  void shut_down() {
    if (const std::error_code error = control_.shutdown()) {
      SYLVAN_LOG(error, network_error::connection_shutdown_failed, error);
    }
  }

  void abort() { control_.abort(); }

  void on_resolve(Callback callback, IoError error, SocketControl::Endpoints endpoints) {
    if (error = this->end_step(network_error::http_resolve_failed, error, server_url()); error) {
      notify(callback, error);
      return;
    }
    SYLVAN_DEBUG(l3, "BaseHTTPConnection", "Address resolved successfully - Connecting...");
    limit_step();
    control_.connect(endpoints, step(&BaseHTTPConnection::on_connect, std::move(callback)));
  }

  void on_connect(Callback callback, IoError error) {
    if (control_.explain(error)) return finish_connect(std::move(callback), error);
    on_tcp_connected(std::move(callback));
  }

  void respond(http::status status, std::string body, WriteCallback callback) {
    auto response = std::make_shared<OutgoingResponse>(status, version_.load(), std::move(body));
    response->set(http::field::content_type, "text/html");
    write(std::move(response), std::move(callback));
  }

  template <class Message>
  void write(std::shared_ptr<Message> message, WriteCallback callback) {
    message->prepare_payload();
    start(&BaseHTTPConnection::start_write<Message>, std::move(message), std::move(callback));
  }

  void on_write(const std::shared_ptr<void>& /*message*/, const WriteCallback& callback, IoError error,
                std::size_t bytes) {
    posting_ = false;
    error = this->end_step(network_error::http_connection_write_failed, error);
    if (!error) SYLVAN_DEBUG(l2, "BaseHTTPConnection", "Wrote HTTP payload request");
    notify(callback, error, bytes);
  }

  template <class Incoming, class Handler>
  void read(OnRead<Incoming, Handler> on_read, Handler callback) {
    start(&BaseHTTPConnection::start_read<Incoming, Handler>, on_read, std::move(callback));
  }

  /// Reads in parts, so that what the message holds is known as it grows.
  template <class Incoming, class Handler>
  void read_more(OnRead<Incoming, Handler> on_read, std::shared_ptr<Incoming> incoming, Handler callback,
                 std::size_t bytes) {
    Incoming& message = *incoming;
    http::async_read_some(stream_, message.buffer, message.parser,
                          [self = std::static_pointer_cast<BaseHTTPConnection>(this->shared_from_this()), on_read,
                           incoming = std::move(incoming), callback = std::move(callback),
                           bytes](const IoError& error, std::size_t more) mutable {
                            if (!error && !incoming->parser.is_done()) {
                              self->hold(incoming->held());
                              return self->read_more(on_read, std::move(incoming), std::move(callback), bytes + more);
                            }
                            self->hold(0);
                            ((*self).*on_read)(std::move(incoming), std::move(callback), error, bytes + more);
                          });
  }

  /// Makes the account show `bytes` as what arrives, and tells the owner.
  void hold(std::size_t bytes) {
    if (bytes == held_) return;
    if (account_) {
      bytes > held_ ? account_->charge(PeerAccount::Holding::arriving, bytes - held_)
                    : account_->release(PeerAccount::Holding::arriving, held_ - bytes);
    }
    held_ = bytes;
    if (on_held_) on_held_(bytes);
  }

  bool read_failed(const IoError& error) {
    return this->end_step(network_error::http_connection_read_failed, error).failed();
  }

  void on_read_response(std::shared_ptr<IncomingResponse> incoming, ResponseCallback callback, IoError error,
                        std::size_t bytes) {
    const auto& response = incoming->parser.get();
    constexpr bool tls = !std::is_same_v<Stream, Socket>;
    if (!tls && error == http::error::end_of_stream && bytes == 0) {
      // What a server with TLS does with a request in the clear.
      log_failure(network_error::http_connection_read_failed, control_.end_limit(error), server_url(),
                  "the server ended the connection without an answer: if that port serves HTTPS, the URL needs "
                  "https://");
      notify(callback, "", network_error::http_post_failed, bytes);
    } else if (read_failed(error)) {
      notify(callback, "", network_error::http_post_failed, bytes);
    } else if (response.result() != http::status::ok) {
      notify(callback, response.body(), network_error::http_status_not_ok, bytes);
    } else {
      version_ = response.version();
      notify(callback, response.body(), std::error_code(), bytes);
    }
  }

  void on_read_request(std::shared_ptr<IncomingRequest> incoming, RequestCallback callback, IoError error,
                       std::size_t bytes) {
    // A connection that ends before the first byte of a request (a port probe, a health check) failed at nothing.
    if (error == http::error::end_of_stream && bytes == 0) {
      control_.end_limit(error);
      SYLVAN_DEBUG(l1, "BaseHTTPConnection", "Closed before a request");
      notify(callback, HTTPRequest(), std::error_code(IoError(asio::error::eof)), bytes);
      return;
    }
    if (read_failed(error)) {
      notify(callback, HTTPRequest(), network_error::http_connection_read_failed, bytes);
    } else {
      version_ = incoming->parser.get().version();
      notify(callback, to_request(incoming->parser.release()), std::error_code(), bytes);
    }
  }

  std::atomic<unsigned> version_ = 11;
  std::atomic<bool> posting_ = false;
  std::shared_ptr<PeerAccount> account_;
  std::function<void(std::size_t held)> on_held_;
  std::size_t held_ = 0;  // what `account_` has been charged
};

class HTTPConnection final : public BaseHTTPConnection<Socket> {
 public:
  using BaseHTTPConnection::BaseHTTPConnection;
};

class HTTPSConnectionBase : public BaseHTTPConnection<TlsStream> {
 public:
  using BaseHTTPConnection::BaseHTTPConnection;
  ~HTTPSConnectionBase() override { SYLVAN_DEBUG(l5, "HTTPSConnectionBase", "Destroying connection", this); }
};

class HTTPSConnection final : public HTTPSConnectionBase {
 public:
  explicit HTTPSConnection(ISystem& system)
      : HTTPSConnectionBase(system, system.get_ssl_client_context()),
        self_signed_allowed_(system.get_configuration().ssl_options.self_signed_tls_certificate_allowed) {
    SYLVAN_DEBUG(l5, "HTTPSConnection", "Creating connection", this);
    ssl_utils::note_missing_authorities(system.get_configuration().ssl_options);
  }

 private:
  void on_tcp_connected(Callback callback) override {
    SYLVAN_DEBUG(l1, "HTTPSConnectionBase", "Connected to", host_);
    SYLVAN_DEBUG(l1, "HTTPSConnectionBase", "Performing HTTPS handshake with", host_);
    if (self_signed_allowed_) ssl_utils::note_self_signed_allowed();
    if (const IoError error = expect_server(stream_, host_, self_signed_allowed_)) {
      return finish_connect(std::move(callback), error);
    }
    limit_step();
    stream_.async_handshake(TlsStream::client, as_key_turns(stream_.get_executor(),
                                                            step(&HTTPSConnection::on_handshake, std::move(callback))));
  }

  void on_handshake(Callback callback, IoError error) {
    if (!error) SYLVAN_DEBUG(l3, "HTTPSConnectionBase", "HTTPS handshake successful");
    finish_connect(std::move(callback), error);
  }

  const bool self_signed_allowed_;
};

class HTTPSServerConnection final : public HTTPSConnectionBase {
 public:
  explicit HTTPSServerConnection(ISystem& system) : HTTPSConnectionBase(system, system.get_ssl_server_context()) {}

 private:
  void on_accept(Callback callback) override {
    stream_.async_handshake(
        TlsStream::server,
        as_key_turns(stream_.get_executor(), step(&HTTPSServerConnection::finish_accept, std::move(callback))));
  }
};

template <class Connection>
std::shared_ptr<IHTTPConnection> make_http_connection(ISystem& system) {
  return std::make_shared<Connection>(system);
}

template std::shared_ptr<IHTTPConnection> make_http_connection<HTTPConnection>(ISystem&);
template std::shared_ptr<IHTTPConnection> make_http_connection<HTTPSConnection>(ISystem&);
template std::shared_ptr<IHTTPConnection> make_http_connection<HTTPSServerConnection>(ISystem&);

}  // namespace drovan
