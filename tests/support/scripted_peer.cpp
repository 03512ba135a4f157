#include "support/scripted_peer.h"

#include <csignal>
#include <stdexcept>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base64.h"
#include "protocol/openssl_ptr.h"
#include "support/wait.h"

namespace drovan::test {
namespace {

void check(bool succeeded, const char* step) {
  if (!succeeded) throw std::runtime_error(std::string("scripted peer: cannot ") + step);
}

/// An accepted socket inherits these options.
FileDescriptor make_socket() {
  std::signal(SIGPIPE, SIG_IGN);
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const timeval limit{.tv_sec = patience.count()};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int on = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

sockaddr_in loopback(std::uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

std::string field(const std::string& head, const std::string& name) {
  const std::size_t start = head.find("\r\n" + name + ": ");
  if (start == std::string::npos) return {};
  const std::size_t value = start + name.size() + 4;
  return head.substr(value, head.find('\r', value) - value);
}

void apply_mask(std::string& payload, std::string_view mask) {
  char* const bytes = payload.data();
  const char* const key = mask.data();
  for (std::size_t i = 0, size = payload.size(); i < size; ++i) bytes[i] ^= key[i % 4];
}

}  // namespace

FileDescriptor listen_on_loopback(std::uint16_t& port) {
  FileDescriptor socket = make_socket();
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  auto* const generic = reinterpret_cast<sockaddr*>(&address);
  check(::bind(socket.get(), generic, size) == 0 && ::listen(socket.get(), 16) == 0 &&
            ::getsockname(socket.get(), generic, &size) == 0,
        "listen");
  port = ntohs(address.sin_port);
  return socket;
}

FileDescriptor accept_from(const FileDescriptor& listener) {
  FileDescriptor socket(TEMP_FAILURE_RETRY(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
  check(static_cast<bool>(socket), "get a connection");
  return socket;
}

ScriptedPeer::ScriptedPeer(FileDescriptor socket, ssl_ctx_st* tls, bool client)
    : socket_(std::move(socket)), client_(client) {
  if (!tls) return;
  tls_.reset(SSL_new(tls), SSL_free);
  SSL_set_fd(tls_.get(), socket_.get());
  check((client ? SSL_connect(tls_.get()) : SSL_accept(tls_.get())) == 1, "complete the TLS handshake");
}

ScriptedPeer ScriptedPeer::connect(std::uint16_t port, bool tls) {
  FileDescriptor socket = make_socket();
  const sockaddr_in address = loopback(port);
  check(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "connect");
  const OpenSslPtr<SSL_CTX, SSL_CTX_free> context(tls ? SSL_CTX_new(TLS_client_method()) : nullptr);
  return {std::move(socket), context.get(), true};
}

void ScriptedPeer::send(std::string_view bytes) {
  std::size_t written = 0;
  check(tls_ ? SSL_write_ex(tls_.get(), bytes.data(), bytes.size(), &written) == 1 : !socket_.write_all(bytes), "send");
}

bool ScriptedPeer::receive() {
  char block[64 * 1024];
  errno = 0;
  const ssize_t count =
      tls_ ? SSL_read(tls_.get(), block, sizeof block) : TEMP_FAILURE_RETRY(::read(socket_.get(), block, sizeof block));
  if (count <= 0) {
    check(errno != EAGAIN, "wait any longer");
    return false;
  }
  received_.append(block, static_cast<std::size_t>(count));
  return true;
}

std::string ScriptedPeer::take(std::size_t count) {
  while (received_.size() < count) check(receive(), "read from a closed connection");
  std::string bytes = received_.substr(0, count);
  received_.erase(0, count);
  return bytes;
}

ScriptedPeer::HttpMessage ScriptedPeer::read_http() {
  while (received_.find("\r\n\r\n") == std::string::npos) check(receive(), "read an HTTP header");
  HttpMessage message{take(received_.find("\r\n\r\n") + 4)};
  message.body = take(std::stoul("0" + field(message.head, "Content-Length")));
  return message;
}

void ScriptedPeer::respond(std::string_view status, std::string_view body) {
  send("HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
       std::string(body));
}

void ScriptedPeer::open_websocket(std::string_view target) {
  send("GET " + std::string(target) +
       " HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
       "Sec-WebSocket-Key: c2NyaXB0ZWQgcGVlciBrZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  check(read_http().head.starts_with("HTTP/1.1 101 "), "open the WebSocket");
}

std::string ScriptedPeer::accept_websocket() {
  const std::string head = read_http().head;
  const std::string challenge = field(head, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[20];
  EVP_Digest(challenge.data(), challenge.size(), digest, nullptr, EVP_sha1(), nullptr);
  send("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " +
       Base64Helper::encode_base64(digest) + "\r\n\r\n");
  return head;
}

std::string ScriptedPeer::frame(std::string_view payload, Opcode opcode) const {
  const std::size_t size = payload.size();
  const int length_bytes = size < 126 ? 0 : size < 65536 ? 2 : 8;
  const std::size_t length_code = length_bytes == 0 ? size : length_bytes == 2 ? 126 : 127;
  std::string header{static_cast<char>(0x80 | opcode), static_cast<char>((client_ ? 0x80 : 0) | length_code)};
  for (int byte = length_bytes - 1; byte >= 0; --byte) header += static_cast<char>(size >> 8 * byte);
  std::string body(payload);
  if (client_) {
    header += "mask";
    apply_mask(body, "mask");
  }
  return header + body;
}

ScriptedPeer::Frame ScriptedPeer::read_frame() {
  const std::string header = take(2);
  std::size_t size = header[1] & 0x7F;
  if (size >= 126) {
    const std::string length = take(size == 126 ? 2 : 8);
    size = 0;
    for (const unsigned char byte : length) size = size << 8 | byte;
  }
  const std::string mask = take(header[1] & 0x80 ? 4 : 0);
  Frame frame{header[0] & 0x0F, (header[0] & 0x80) != 0, take(size)};
  if (!mask.empty()) apply_mask(frame.payload, mask);
  return frame;
}

std::string ScriptedPeer::read_to_end() {
  while (receive()) continue;
  return std::exchange(received_, {});
}

void ScriptedPeer::drop() {
  tls_.reset();
  socket_.close();
}

void ScriptedPeer::finish_sending() { ::shutdown(socket_.get(), SHUT_WR); }

std::string ScriptedPeer::server_name() const {
  const char* const name = tls_ ? SSL_get_servername(tls_.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
  return name ? name : "";
}

ScriptedListener::ScriptedListener(const std::optional<ssl_utils::SSLServerOptions>& tls) {
  if (!tls) return;
  tls_.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  check(SSL_CTX_use_certificate_file(tls_.get(), tls->cert_name.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(tls_.get(), tls->cert_key_name.c_str(), SSL_FILETYPE_PEM) == 1,
        "load the certificate");
}

std::string ScriptedListener::url() const {
  return (tls_ ? "https://localhost:" : "http://localhost:") + std::to_string(port_);
}

ScriptedPeer ScriptedListener::accept() { return {accept_from(socket_), tls_.get(), false}; }

}  // namespace drovan::test
