/*
 * Carries whole messages over a WebSocket, on plain TCP or TLS, as client or as server. Public
 * calls pass a private member function on as a step, and the connection's strand guards the state
 * that the steps share, so there is no mutex. A client goes through resolving, connecting, TLS if
 * used, and the WebSocket handshake; a server takes the stream over from an HTTP connection and
 * accepts the upgrade. A read then gathers pieces until the message is done, with a time limit and
 * a charge to the peer's account along the way.
 */
#include "transport/ws_connection.h"

#include <boost/beast/websocket/stream.hpp>

#include "core/logging.h"
#include "core/peer_account.h"
#include "core/secrets.h"
#include "core/ssl_utils.h"
#include "core/system.h"
#include "core/time_limits.h"
#include "transport/connection_factory.h"
#include "transport/detail/connection_steps.h"
#include "transport/detail/run_on.h"
#include "transport/detail/streams.h"
#include "transport/detail/turn_executor.h"
#include "transport/http_connection.h"

namespace drovan {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr const char* component = "BaseWSConnection";

/// The room that a message gets before anything of it is known: that of a small message whole.
constexpr std::size_t first_read_bytes = 4096;

template <class Function>
bool is_usable(const Function& callback, const char* operation) {
  // There is nobody to report to without a callback, so the log is all that is left. The result
  // tells the caller whether to start the operation.
  if (!callback) {
    SYLVAN_LOG(error, network_error::invalid_callback, "BaseWSConnection<SOCKET_TYPE>::" + std::string(operation));
  }
  return static_cast<bool>(callback);
}

/// Whether the WebSocket has found the peer at fault, which says more than the limit that then ended the closing.
bool is_protocol_error(const IoError& error) {
  // `closed` is in the same category as the real protocol errors but is an ordinary goodbye, so it
  // is left out by name.
  return error.category() == websocket::make_error_code(websocket::error::closed).category() &&
         error != websocket::error::closed;
}

beast::http::request<beast::http::empty_body> to_opening_handshake(const HTTPRequest& request) {
  // Beast wants a request of its own type. `insert` adds to fields of the same name where `set`
  // would replace them, so a field that occurs twice arrives twice.
  beast::http::request<beast::http::empty_body> handshake(beast::http::verb::get, request.target, request.version);
  for (const auto& [name, value] : request.fields) handshake.insert(name, value);
  return handshake;
}

}  // namespace

template <class Stream>
class BaseWSConnection : public IWSConnection,
                         public ConnectionSteps<BaseWSConnection<Stream>>,
                         public std::enable_shared_from_this<BaseWSConnection<Stream>> {
  using Steps = ConnectionSteps<BaseWSConnection>;
  friend Steps;

 public:
  BaseWSConnection(Stream&& stream, NetworkLease&& lease)
      : lease_(std::move(lease)), stream_(TeardownWatch<Stream>(std::move(stream))) {
    SYLVAN_DEBUG(l1, "IWSConnection", "Constructs IWSConnection");
    // Otherwise Beast would split a payload larger than its write buffer into several frames, and
    // `write` promises one.
    stream_.auto_fragment(false);
    stream_.write_buffer_bytes(io_block_size);
    // Beast ends a read beyond this size with `message_too_big`, which `report_read_failure` logs
    // with the limit.
    stream_.read_message_max(max_message_size);
    // Each close is limited from its first frame, which may have to wait for a peer that does not read.
    stream_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) limit(time_limits().closing);
    });
    // The pending read ends only when the peer has closed its socket as well.
    stream_.next_layer().on_teardown = [this] { limit(time_limits().closing); };
  }

  ~BaseWSConnection() override {
    // A connection can go while a message is half read. The account is shared and may live on, so
    // the charge has to be given back here.
    hold(0);
    SYLVAN_DEBUG(l1, component, "Destructs BaseWSConnection");
  }

  void establish_ws_connection(const std::string& host, std::uint16_t port, const std::string& target,
                               WireFormat format, Callback callback) override {
    // These are stored before the first step starts, because later steps read them: the host and
    // port for resolving and for log lines, the host and target again in the WebSocket handshake.
    host_ = host;
    port_ = port;
    target_ = target;
    format_ = format;
    if (is_usable(callback, "establish_ws_connection")) start(&BaseWSConnection::resolve, std::move(callback));
  }

  void upgrade(const HTTPRequest& request, Callback callback) override {
    if (is_usable(callback, "upgrade")) start(&BaseWSConnection::accept, request, std::move(callback));
  }

  void read(ReadCallback callback) override {
    if (is_usable(callback, "read")) start(&BaseWSConnection::start_read, std::move(callback));
  }

  void write(std::string&& payload, WriteCallback callback) override {
    if (!is_usable(callback, "write")) return;
    if (will_debug_log(DebugLevel::l5)) {
      SYLVAN_DEBUG(l5, component, "write", secrets::dump_frame(payload));
    } else {
      SYLVAN_DEBUG(l2, component, "write", secrets::dump_frame(payload));
    }
    // Answered without going to the strand, since nothing of the stream is touched.
    if (payload.empty()) {
      notify(callback, std::error_code(), 0);
    } else {
      // The payload travels inside the step, so `outgoing_` is only touched on the strand.
      run_on(control_.strand(), step(&BaseWSConnection::start_write, std::move(payload), std::move(callback)));
    }
  }

  void charge_to(std::shared_ptr<PeerAccount> account) override {
    start(&BaseWSConnection::move_charge, std::move(account));
  }

  void check_departure(std::function<void(const std::error_code&)> callback) override {
    start(&BaseWSConnection::report_departure, std::move(callback));
  }
  void cancel() override { start(&BaseWSConnection::abort); }
  void close() override { start(&BaseWSConnection::start_close); }

  WireFormat get_format() const override { return format_; }
  asio::io_context& get_io_context() override { return control_.io_context(); }

 protected:
  using Steps::limit;
  using Steps::start;
  using Steps::step;

  const TimeLimits& time_limits() const { return lease_.time_limits(); }

  /// Ends a step of the client's opening. If it has failed, reports that as `code`.
  bool failed(const Callback& callback, network_error code, const IoError& error) {
    // After true the callback has had its answer, so the caller must return at once; going on
    // would call it a second time.
    if (!this->end_step(code, error)) return false;
    notify(callback, code);
    return true;
  }

  /// Over TLS, that handshake comes first.
  virtual void on_tcp_connected(Callback callback) {
    SYLVAN_DEBUG(l2, component, "Connected to host");
    handshake(std::move(callback));
  }

  void handshake(Callback callback) {
    // Both client paths end here, plain TCP from `on_tcp_connected` and TLS from
    // `on_ssl_handshake`. The limit is set again for each step, so a slow connect does not shorten
    // the time for this one.
    limit(time_limits().handshake_step);
    stream_.async_handshake(host_, target_,
                            as_turns("a WebSocket handshake", stream_.get_executor(),
                                     step(&BaseWSConnection::on_handshake, std::move(callback))));
  }

  Stream& next_layer() { return stream_.next_layer(); }
  const std::string& host() const { return host_; }

 private:
  void resolve(Callback callback) {
    SYLVAN_DEBUG(l2, component, "Resolving address", host_, port_);
    limit(time_limits().handshake_step);
    control_.resolve(host_, port_, step(&BaseWSConnection::on_resolve, std::move(callback)));
  }

  void on_resolve(Callback callback, IoError error, SocketControl::Endpoints endpoints) {
    if (failed(callback, network_error::websocket_resolve_failed, error)) return;
    SYLVAN_DEBUG(l2, component, "Address resolved successfully - Connecting...");
    limit(time_limits().handshake_step);
    control_.connect(endpoints, step(&BaseWSConnection::on_connect, std::move(callback)));
  }

  void on_connect(Callback callback, IoError error) {
    // The virtual call decides what follows: the WebSocket handshake at once, or the TLS handshake
    // before it.
    if (!failed(callback, network_error::websocket_connect_failed, error)) on_tcp_connected(std::move(callback));
  }

  void on_handshake(const Callback& callback, IoError error) {
    if (failed(callback, network_error::websocket_handshake_failed, error)) return;
    SYLVAN_DEBUG(l2, component, "Handshake successful");
    notify(callback, std::error_code());
  }

  void accept(const HTTPRequest& request, Callback callback) {
    // Checked before the limit is set, so a refused request leaves no limit running and the stream
    // untouched.
    if (!request.is_websocket_upgrade()) {
      SYLVAN_DEBUG(l1, component, "Trying to upgrade with invalid request");
      notify(callback, network_error::invalid_websocket_upgrade_request);
      return;
    }
    SYLVAN_DEBUG(l1, component, "Upgrade request received");
    limit(time_limits().handshake_step);
    stream_.async_accept(
        to_opening_handshake(request),
        as_turns("an upgrade", stream_.get_executor(), step(&BaseWSConnection::on_upgrade, std::move(callback))));
  }

  void on_upgrade(const Callback& callback, IoError error) {
    error = control_.end_limit(error);
    if (error) SYLVAN_DEBUG(l1, component, "Error when upgrading websocket", error.message());
    // Only an upgrade that worked sets this. The first read then has to end within
    // `handshake_step`, so a peer that is accepted and stays silent does not keep the connection.
    // A client connection leaves it false, and its reads may wait for a first byte without a limit
    // of their own.
    awaits_first_message_ = !error;
    notify(callback, error ? network_error::invalid_websocket_upgrade_request : std::error_code());
  }

  void start_read(ReadCallback callback) {
    if (awaits_first_message_) limit(time_limits().handshake_step);
    // The storage is empty here, because `on_read_some` moved the last message out. An idle read
    // costs this one block, which is not charged: the account first hears of it when part of a
    // message has come and more is due.
    incoming_.reserve(first_read_bytes);
    incoming_.resize(first_read_bytes);
    read_more(std::move(callback));
  }

  void read_more(ReadCallback callback) {
    // Reads into the unused tail behind what has arrived. The tail is not empty, as `on_read_some`
    // calls `grow` as soon as the storage is full.
    stream_.async_read_some(asio::buffer(incoming_.data() + arrived_, incoming_.size() - arrived_),
                            step(&BaseWSConnection::on_read_some, std::move(callback)));
  }

  void on_read_some(ReadCallback callback, IoError error, std::size_t bytes) {
    arrived_ += bytes;
    if (!error && !stream_.is_message_done()) {
      if (arrived_ == incoming_.size()) grow();
      // Charges the whole storage and not just the bytes that have come, since the storage is what
      // the memory is spent on.
      hold(incoming_.capacity());
      // The first message after an upgrade already runs under the limit that `start_read` set. For
      // a later one the clock starts at its first piece and is not restarted by the pieces that
      // follow, so trickling bytes gain no time.
      if (!awaits_first_message_ && !is_arriving_) limit_arrival();
      return read_more(std::move(callback));
    }
    end_arrival();
    // The flag is cleared whether the read worked or not, so the limit of the first message is
    // ended once and later reads go without it.
    if (std::exchange(awaits_first_message_, false)) error = control_.end_limit(error);
    // The members are emptied before the callback is told, because it may ask for the next read,
    // which needs them fresh.
    std::vector<char> message = std::exchange(incoming_, {});
    const std::size_t length = std::exchange(arrived_, 0);
    if (error) [[unlikely]] {
      return report_read_failure(callback, is_protocol_error(error) ? error : control_.explain(error), length);
    }
    // Cuts off the unused tail: a message of 10 bytes read into the first block of 4096 is handed
    // on with a size of 10.
    message.resize(length);
    notify(callback, std::move(message), std::error_code(), length);
  }

  /// Room for more of a message that has filled its storage: what its frame still declares, but never more than half
  /// again what has come, or a block. A peer that declares much and sends little so costs little more than it sent,
  /// and a large message is copied a few times at most as it grows.
  void grow() {
    // With 1,000,000 bytes arrived and 9,000,000 still declared, half of what came is the smaller,
    // so there is room for 500,000 more, provided that `io_block_size` is not above that. With
    // 100,000 still declared, the room is 100,000.
    const std::size_t room = std::min(stream_.read_size_hint(io_block_size), std::max(arrived_ / 2, io_block_size));
    incoming_.reserve(arrived_ + room);  // exactly: resizing alone would double it
    incoming_.resize(arrived_ + room);
  }

  /// From the first bytes of a message that has more to come, which ends the connection if it does not come in time.
  void limit_arrival() {
    is_arriving_ = true;
    arrival_timer_.expires_after(time_limits().message_arrival);
    // The weak pointer keeps a pending wait from holding the connection alive. The flag alone
    // would not be enough to tell a stale wait: if the next message has already begun, it is true
    // again, but the expiry has moved into the future, so the check of the time stops the old
    // handler.
    arrival_timer_.async_wait([weak = this->weak_from_this(), this](const IoError& error) {
      // A wait that had already ended when the message did reports no error.
      if (const auto alive = weak.lock();
          alive && !error && is_arriving_ && arrival_timer_.expiry() <= std::chrono::steady_clock::now()) {
        SYLVAN_DEBUG(l1, component, "A message did not arrive in time", host_, port_);
        // Nothing is reported here. The abort makes the pending read fail, and `on_read_some`
        // cleans up and tells the caller.
        control_.abort(asio::error::timed_out);
      }
    });
  }

  void end_arrival() {
    // Runs at the end of each read, failed ones included, so no charge outlasts its message.
    hold(0);
    if (std::exchange(is_arriving_, false)) arrival_timer_.cancel();
  }

  /// Makes the account show `bytes` as what arrives.
  void hold(std::size_t bytes) {
    // Takes a total and books the difference: going from 4096 to 12288 charges 8192, and a later 0
    // releases 12288. Without an account nothing is booked and `held_` stays 0, so it must not be
    // read as the size of the storage.
    if (!account_ || bytes == held_) return;
    bytes > held_ ? account_->charge(PeerAccount::Holding::arriving, bytes - held_)
                  : account_->release(PeerAccount::Holding::arriving, held_ - bytes);
    held_ = bytes;
  }

  void move_charge(std::shared_ptr<PeerAccount> account) {
    const std::size_t held = held_;
    // The old account must be released while `account_` still points to it. If there was none,
    // `held` is 0, and the next piece to arrive charges the whole storage to the new one, as
    // `hold` takes totals.
    hold(0);
    account_ = std::move(account);
    hold(held);
  }

  void report_read_failure(const ReadCallback& callback, IoError error, std::size_t bytes) {
    constexpr network_error failure = network_error::websocket_read_failed;
    // A peer that closes, or drops its socket, has left: that is no fault of either side. Whoever logs the end can
    // still tell a peer that said goodbye from one that vanished.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated || error == websocket::error::closed ||
        error == asio::error::connection_reset) {
      SYLVAN_DEBUG(l1, component, error.message(), error.category().name(), "Connection closed by peer");
      // Only a closing handshake keeps its own error. The other three cases, such as a reset, all
      // reach the caller as `eof`.
      const IoError reason = error == websocket::error::closed ? error : IoError(asio::error::eof);
      notify(callback, std::vector<char>(), reason, 0);
      return;
    }
    // An operation aborted on this side, as by `cancel`, is expected, so it is no warning. The
    // callback still gets `websocket_read_failed` below.
    if (error == asio::error::operation_aborted) {
      SYLVAN_DEBUG(l1, component, error.message(), "(host", host_, "port", port_, ")");
    } else if (error == websocket::error::message_too_big) {
      // What the other end sent, or how its connection ended, is a warning about it; one per connection at most.
      SYLVAN_LOG(warning, failure, error.message(), error.category().name(), bytes, max_message_size, "(host", host_,
                 "port", port_, ")");
    } else {
      SYLVAN_LOG(warning, failure, error.message(), error.category().name(), bytes, "(host", host_, "port", port_, ")");
    }
    // The caller learns only that the read failed; the exact cause is in the log line. No part of
    // the message is handed on.
    notify(callback, std::vector<char>(), failure, bytes);
  }

  void start_write(std::string payload, WriteCallback callback) {
    // Beast does not copy the buffer, so the payload has to stay in a member until `on_write`. A
    // second write started before then would overwrite it, which is why one may be pending at a
    // time.
    outgoing_ = std::move(payload);
    stream_.async_write(asio::buffer(std::as_const(outgoing_)), step(&BaseWSConnection::on_write, std::move(callback)));
  }

  void on_write(const WriteCallback& callback, IoError error, std::size_t bytes) {
    // Swapping with an empty string frees the storage, where `clear` would keep it, and an idle
    // connection would go on holding the size of its largest message.
    std::string().swap(outgoing_);
    SYLVAN_DEBUG(l2, component, "on_write payload", std::error_code(error), bytes);
    notify(callback, error ? network_error::websocket_write_failed : std::error_code(), bytes);
  }

  void start_close() {
    // The order of the two tests matters: `closing_` is set only if the stream is open, so a close
    // that comes before the handshake has no effect on a later one. Once it is set, further calls
    // do nothing, as Beast allows one close at a time.
    if (!stream_.is_open() || std::exchange(closing_, true)) return;
    SYLVAN_DEBUG(l1, component, "Close WebSocket: ", host_, port_);
    limit(time_limits().closing);
    stream_.async_close(websocket::close_code::normal, step(&BaseWSConnection::on_close));
  }

  // However the closing handshake ended, the socket is closed now, which ends a read that is still
  // pending.
  void on_close(IoError /*error*/) { abort(); }

  void report_departure(const std::function<void(const std::error_code&)>& callback) {
    notify(callback, control_.peer_has_finished() ? std::error_code(IoError(asio::error::eof)) : std::error_code());
  }
  void abort() { control_.abort(); }

  // Declared first and so destroyed last: the stream and the timer below run on the context that
  // it leases.
  NetworkLease lease_;
  websocket::stream<TeardownWatch<Stream>, /*deflateSupported=*/false> stream_;
  // Refers to the socket inside `stream_`, so it has to come after it, and before the timer, which
  // takes its strand.
  SocketControl control_{beast::get_lowest_layer(stream_)};
  std::string host_;
  std::uint16_t port_ = 0;
  std::string target_;
  // Only `establish_ws_connection` changes this, so a connection from `upgrade` keeps `json`.
  WireFormat format_ = WireFormat::json;
  bool awaits_first_message_ = false;
  bool closing_ = false;

  std::vector<char> incoming_;  // the message that arrives, of which `arrived_` bytes have
  std::size_t arrived_ = 0;
  bool is_arriving_ = false;  // more of it is to come, within the time of `arrival_timer_`
  // Tied to the strand, so its handler does not overlap with the read that it watches.
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Strand>
      arrival_timer_{control_.strand()};
  std::shared_ptr<PeerAccount> account_;
  std::size_t held_ = 0;  // what `account_` has been charged
  std::string outgoing_;
};

class WSConnection final : public BaseWSConnection<Socket> {
 public:
  explicit WSConnection(ISystem& system) : WSConnection(system.lease_network_context()) {}
  // The cast throws `std::bad_cast` if the HTTP connection does not run over a plain socket; one
  // over TLS belongs to `SecureWSConnection`.
  explicit WSConnection(IHTTPConnection& http) : WSConnection(dynamic_cast<IStreamSource<Socket>&>(http)) {}

 private:
  // Binding the lease to an rvalue reference moves nothing yet, so `lease.context()` is still
  // valid in whichever order the arguments are evaluated. The move happens in the base class.
  explicit WSConnection(NetworkLease&& lease)
      : WSConnection(Socket(asio::make_strand(lease.context())), std::move(lease)) {}
  explicit WSConnection(IStreamSource<Socket>& source) : WSConnection(source.take_stream(), source.take_lease()) {}
  WSConnection(Socket&& socket, NetworkLease&& lease) : BaseWSConnection(std::move(socket), std::move(lease)) {
    SYLVAN_DEBUG(l1, "WSConnection", "Constructs WSConnection");
  }
};

class SecureWSConnection final : public BaseWSConnection<TlsStream> {
 public:
  explicit SecureWSConnection(ISystem& system) : SecureWSConnection(system, system.lease_network_context()) {}
  explicit SecureWSConnection(IHTTPConnection& http)
      : SecureWSConnection(dynamic_cast<IStreamSource<TlsStream>&>(http)) {}

 private:
  SecureWSConnection(ISystem& system, NetworkLease&& lease)
      : SecureWSConnection(TlsStream(asio::make_strand(lease.context()), system.get_ssl_client_context()),
                           std::move(lease),
                           system.get_configuration().ssl_options.self_signed_tls_certificate_allowed) {
    ssl_utils::note_missing_authorities(system.get_configuration().ssl_options);
  }
  // The false has no effect on a connection taken over: the flag is read only in
  // `on_tcp_connected`, which only a client reaches.
  explicit SecureWSConnection(IStreamSource<TlsStream>& source)
      : SecureWSConnection(source.take_stream(), source.take_lease(), false) {}
  SecureWSConnection(TlsStream&& stream, NetworkLease&& lease, bool self_signed_allowed)
      : BaseWSConnection(std::move(stream), std::move(lease)), self_signed_allowed_(self_signed_allowed) {
    SYLVAN_DEBUG(l1, "SecureWSConnection", "Constructs SecureWSConnection");
  }

  void on_tcp_connected(Callback callback) override {
    SYLVAN_DEBUG(l2, "SecureWSConnection", "Connected to host");
    if (const IoError error = expect_server(next_layer(), host(), self_signed_allowed_)) {
      // An error in the preparation takes the same way out as a failed TLS handshake, which is
      // then not started.
      return on_ssl_handshake(std::move(callback), error);
    }
    limit(this->time_limits().handshake_step);
    next_layer().async_handshake(
        TlsStream::client,
        as_key_turns(next_layer().get_executor(), step(&SecureWSConnection::on_ssl_handshake, std::move(callback))));
  }

  void on_ssl_handshake(Callback callback, IoError error) {
    // A TLS failure counts as `websocket_connect_failed`; `websocket_handshake_failed` is kept for
    // the WebSocket handshake that follows.
    if (failed(callback, network_error::websocket_connect_failed, error)) return;
    SYLVAN_DEBUG(l2, "SecureWSConnection", "First part of SSL handshake successful");
    handshake(std::move(callback));
  }

  const bool self_signed_allowed_;
};

template <class Connection>
std::shared_ptr<IWSConnection> make_ws_connection(ISystem& system) {
  return std::make_shared<Connection>(system);
}

template <class Connection>
std::shared_ptr<IWSConnection> make_ws_connection(IHTTPConnection& taken_over) {
  return std::make_shared<Connection>(taken_over);
}

// The templates have their bodies in this file, so other files can link only the combinations that
// are instantiated here.
template std::shared_ptr<IWSConnection> make_ws_connection<WSConnection>(ISystem&);
template std::shared_ptr<IWSConnection> make_ws_connection<WSConnection>(IHTTPConnection&);
template std::shared_ptr<IWSConnection> make_ws_connection<SecureWSConnection>(ISystem&);
template std::shared_ptr<IWSConnection> make_ws_connection<SecureWSConnection>(IHTTPConnection&);

}  // namespace drovan
