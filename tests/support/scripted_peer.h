#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/configuration.h"
#include "core/file_descriptor.h"

struct ssl_st;
struct ssl_ctx_st;

namespace drovan::test {

/// A socket that listens on a free port of 127.0.0.1, which `port` receives.
FileDescriptor listen_on_loopback(std::uint16_t& port);
/// Waits for a client, and throws if none comes.
FileDescriptor accept_from(const FileDescriptor& listener);

/// The far end of a loopback connection, plain or TLS, which a test drives step by step. It speaks HTTP and WebSocket
/// byte by byte, so it can misbehave in any way. Every step blocks, and throws if the other end leaves or stays silent
/// for longer than `patience`.
class ScriptedPeer {
 public:
  struct HttpMessage {
    std::string head;  ///< The start line and the fields, with the empty line that ends them.
    std::string body;
  };

  enum Opcode : std::uint8_t { text = 1, binary = 2, close = 8 };

  struct Frame {
    int opcode = 0;
    bool final = false;
    std::string payload;
  };

  /// Connects to 127.0.0.1; over TLS it accepts any certificate.
  static ScriptedPeer connect(std::uint16_t port, bool tls = false);

  void send(std::string_view bytes);
  HttpMessage read_http();
  /// Sends an HTTP/1.1 response; `status` is as in "200 OK".
  void respond(std::string_view status, std::string_view body);

  /// Performs the opening handshake as the client.
  void open_websocket(std::string_view target);
  /// Performs the opening handshake as the server and returns the head of the request.
  std::string accept_websocket();
  void send_frame(std::string_view payload, Opcode opcode = text) { send(frame(payload, opcode)); }
  /// The bytes of a frame from this end, so that several can go in one write.
  std::string frame(std::string_view payload, Opcode opcode = text) const;
  Frame read_frame();

  /// Waits until the other end has closed the connection and returns what it still sent.
  std::string read_to_end();
  /// Closes the socket with no goodbye of any protocol.
  void drop();
  /// Ends this side's sending, as a peer that has said all it will, while it stays able to read.
  void finish_sending();

  /// The name that a TLS client asked for.
  std::string server_name() const;

 private:
  friend class ScriptedListener;

  ScriptedPeer(FileDescriptor socket, ssl_ctx_st* tls, bool client);

  /// Reads more into `received_`; false at the end of the stream.
  bool receive();
  std::string take(std::size_t count);

  FileDescriptor socket_;
  std::shared_ptr<ssl_st> tls_;
  bool client_;
  std::string received_;
};

/// Listens on a free port of 127.0.0.1, over TLS if given the options for it.
class ScriptedListener {
 public:
  explicit ScriptedListener(const std::optional<ssl_utils::SSLServerOptions>& tls = std::nullopt);

  std::uint16_t port() const { return port_; }
  /// "http://localhost:<port>" or its https form.
  std::string url() const;

  ScriptedPeer accept();

 private:
  std::uint16_t port_ = 0;
  FileDescriptor socket_ = listen_on_loopback(port_);
  std::shared_ptr<ssl_ctx_st> tls_;
};

}  // namespace drovan::test
