// Measures the real broker, whose path is the one argument, with links that are written against the SDK.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "broker_process.h"
#include "core/file_descriptor.h"
#include "core/system.h"
#include "protocol/dsid.h"
#include "protocol/key.h"
#include "sdk/orn_link.h"
#include "transport/connection_factory.h"
#include "transport/connector.h"
#include "transport/handshake.h"
#include "transport/ws_connection.h"

namespace bench {
namespace {

using namespace veltra::orn_sdk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path broker_program;

/// Counts events from any thread, for one thread to wait on.
class Tally {
 public:
  void add() {
    if (++count_ != awaited_) return;
    const std::lock_guard lock(mutex_);
    reached_.notify_one();
  }

  void await(std::size_t count) {
    std::unique_lock lock(mutex_);
    awaited_ = count;
    if (!reached_.wait_for(lock, 60s, [&] { return count_ >= count; })) {
      throw std::runtime_error("only " + std::to_string(count_) + " of " + std::to_string(count) + " events came");
    }
  }

  std::size_t count() const { return count_; }

  /// A callback of any signature that adds one.
  auto counter() {
    return [this](const auto&...) { add(); };
  }

 private:
  std::atomic<std::size_t> count_ = 0;
  std::atomic<std::size_t> awaited_ = 0;
  std::mutex mutex_;
  std::condition_variable reached_;
};

/// A running link with one worker.
class BenchLink : private ConfigLoader {
 public:
  BenchLink(const BrokerProcess& broker, const std::string& name, LinkType type)
      : link_(make_options(broker, name), type) {
    link_.set_on_connected_handler(connections_.counter());
    link_.non_blocking_run();
  }

  Link& connected() {
    connections_.await(1);
    return link_;
  }

 private:
  std::string do_load_config() override { return {}; }

  LinkOptions make_options(const BrokerProcess& broker, const std::string& name) {
    const std::string key = name + ".key";
    const char* arguments[] = {"bench", "-b", broker.url().c_str(), "-k", key.c_str(), "-w", "1", "-l", "fatal"};
    LinkOptions options(name, *this);
    if (!options.parse(std::size(arguments), arguments, std::cerr)) throw std::runtime_error("bad link options");
    return options;
  }

  Tally connections_;
  Link link_;
};

/// A broker, and a responder with numbers and an echo action.
class Site {
 public:
  explicit Site(std::size_t numbers) {
    NodeBuilder nodes("/");
    for (std::size_t i = 0; i < numbers; ++i) {
      nodes.make_node(paths_.emplace_back("/n" + std::to_string(i)).get_name())
          .type(ValueType::number)
          .on_subscribe(subscriptions.counter());
    }
    nodes.make_node("echo").action(
        Action(PermissionLevel::read, [](const auto& stream, const auto&, const Variant& params, const auto&) {
          stream->set_result(std::make_unique<ActionValuesResult>(std::vector{params}));
        }));
    device_.connected().responder().add_node(std::move(nodes), confirmations_.counter());
    confirmations_.await(++confirmed_);
  }

  /// Adds `name` under `parent` and returns once it exists.
  void add_node(const std::string& parent, const std::string& name) {
    NodeBuilder nodes(parent);
    nodes.make_node(name);
    add(std::move(nodes));
  }

  void add(NodeBuilder nodes) {
    device_.connected().responder().add_node(std::move(nodes), confirmations_.counter());
    confirmations_.await(++confirmed_);
  }

  BenchLink& add_requester(const std::string& name) {
    return requesters.emplace_back(broker, name, LinkType::requester);
  }

  /// Subscribes every number, with its values going to `values`.
  void subscribe(BenchLink& link, QoS qos) {
    for (const NodePath& path : paths_) {
      link.connected().requester().subscribe(device_path / path, qos, values.counter(), confirmations_.counter());
    }
    confirmations_.await(confirmed_ += paths_.size());
    subscriptions.await(paths_.size());
  }

  /// Gives every number `rounds` values, at most `lead` rounds ahead of the `subscribers`.
  void publish(std::size_t rounds, std::size_t subscribers, std::size_t lead) {
    Responder& responder = device_.connected().responder();
    const std::size_t per_round = paths_.size() * subscribers;
    for (std::size_t round = 0; round < rounds; ++round) {
      for (const NodePath& path : paths_) responder.set_value(path, 21.5);
      if (round >= lead) values.await((round - lead) * per_round);
    }
    values.await(rounds * per_round);
  }

  /// Gives the first number one value, and returns once the subscriber has it.
  void publish_one() {
    const std::size_t target = values.count() + 1;
    device_.connected().responder().set_value(paths_.front(), 21.5);
    values.await(target);
  }

  const NodePath device_path = "/downstream/device";
  BrokerProcess broker{broker_program};
  Tally values;
  Tally subscriptions;

 private:
  Tally confirmations_;
  std::size_t confirmed_ = 0;
  std::vector<NodePath> paths_;
  BenchLink device_{broker, "device", LinkType::responder};

 public:
  std::list<BenchLink> requesters;
};

/// Prints one row for `work`, which does `count` things.
template <class Work>
void measure(const std::string& title, const Site& site, std::size_t count, Work work) {
  const auto bytes_before = static_cast<double>(site.broker.resident_bytes());
  const auto cpu_before = site.broker.cpu_time();
  const auto start = Clock::now();
  // Work that times each thing itself returns the median, which then stands in the elapsed column.
  std::optional<double> median;
  if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
    work();
  } else {
    median = work();
  }
  const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
  const std::chrono::duration<double, std::micro> cpu = site.broker.cpu_time() - cpu_before;
  const double bytes = static_cast<double>(site.broker.resident_bytes()) - bytes_before;
  const auto each = static_cast<double>(count);
  std::printf("%-42s %9zu %14.2f %14.2f %14.0f\n", title.c_str(), count, median.value_or(elapsed.count() / each),
              cpu.count() / each, std::max(bytes, 0.0) / each);
  std::fflush(stdout);
}

void stream(const std::string& title, std::size_t numbers, std::size_t subscribers, std::size_t rounds) {
  Site site(numbers);
  for (std::size_t i = 0; i < subscribers; ++i)
    site.subscribe(site.add_requester("s" + std::to_string(i)), QoS::volatile_);
  measure(title, site, numbers * subscribers * rounds, [&] { site.publish(rounds, subscribers, 10'000 / numbers); });
}

// Each value is published once the one before has arrived and `pause` has passed, as a sensor's values come. The
// pause lets the broker's threads fall asleep.
void single_values(const std::string& title, std::chrono::microseconds pause, std::size_t count) {
  Site site(1);
  site.subscribe(site.add_requester("subscriber"), QoS::volatile_);
  measure(title, site, count, [&] {
    std::vector<double> times;
    for (std::size_t round = 1; round <= count; ++round) {
      if (pause > 0us) std::this_thread::sleep_for(pause);
      const auto start = Clock::now();
      site.publish_one();
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::ranges::nth_element(times, times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2));
    return times[times.size() / 2];
  });
}

/// Calls the device's echo `count` times, with at most `in_flight` calls waiting for their answer.
void invoke_round_trips(const std::string& title, std::size_t count, std::size_t in_flight) {
  Site site(0);
  Requester& requester = site.add_requester("caller").connected().requester();
  measure(title, site, count, [&] {
    for (std::size_t sent = 1; sent <= count; ++sent) {
      requester.invoke(site.device_path / "echo", Variant::MapType{{"text", "hello"}}, PermissionLevel::read,
                       [&](const InvokeResponse& response, const auto&) {
                         if (response.stream == StreamStatus::closed) site.values.add();
                       });
      if (sent >= in_flight) site.values.await(sent - in_flight + 1);
    }
    site.values.await(count);
  });
}

// The watcher's last value shows that the broker has logged them all for the subscriber that is away.
void persistent_backlog(std::size_t count) {
  Site site(1);
  site.subscribe(site.add_requester("away"), QoS::persistent);
  site.requesters.clear();
  site.subscribe(site.add_requester("watcher"), QoS::volatile_);
  measure("QoS 3 value, written to the log", site, count, [&] { site.publish(count, 1, 500); });

  BenchLink& back = site.add_requester("away");
  back.connected();
  measure("QoS 3 value, caught up from the log", site, count, [&] {
    site.subscribe(back, QoS::persistent);
    site.values.await(2 * count);
  });
}

// The device announces each child in a response of its own, which the lister must not pay for again and again.
void listed_children(std::size_t count) {
  Site site(0);
  site.add_node("/", "many");
  site.add_requester("lister").connected().requester().list(site.device_path / "many", site.values.counter());
  site.values.await(1);
  measure("child announced to a lister, of " + std::to_string(count), site, count, [&] {
    for (std::size_t i = 0; i < count; ++i) {
      site.add_node("/many", "c" + std::to_string(i));
      site.values.await(i + 2);
    }
  });
}

void subscriptions(std::size_t count) {
  Site site(count);
  BenchLink& link = site.add_requester("subscriber");
  link.connected();
  measure("subscription with its first value", site, count, [&] {
    site.subscribe(link, QoS::volatile_);
    site.publish(1, 1, 1);
  });
}

// What the broker holds for each subscribed topic, each of whose `subscribers` has had its first value.
void subscribed_topics(std::size_t count, std::size_t subscribers) {
  Site site(count);
  std::vector<BenchLink*> links;
  for (std::size_t i = 0; i < subscribers; ++i) {
    links.push_back(&site.add_requester("s" + std::to_string(i)));
    links.back()->connected();
  }
  const std::string title =
      "subscribed topic, " + std::to_string(subscribers) + " subscriber" + (subscribers > 1 ? "s" : "");
  measure(title, site, count, [&] {
    for (BenchLink* link : links) site.subscribe(*link, QoS::volatile_);
    site.publish(1, subscribers, 1);
  });
}

void links(std::size_t count) {
  Site site(1);
  measure("link, connected and served a value", site, count, [&] {
    for (std::size_t i = 0; i < count; ++i) site.add_requester("l" + std::to_string(i));
    for (BenchLink& link : site.requesters) site.subscribe(link, QoS::volatile_);
    site.publish(1, count, 1);
  });
}

/// A connection of a peer that is no link of the SDK, for what no link would do. It lives in a System of its own.
class RawPeer {
 public:
  RawPeer(const BrokerProcess& broker, const std::string& name) : system_(make_system()) {
    system_.non_blocking_run();
    drovan::PlainConnectionFactory factory(system_);
    const auto& key = system_.get_configuration().key;
    const auto connector = std::make_shared<drovan::Connector>(factory, drovan::DsId(name, key->get_public_key_hash()),
                                                               "", drovan::HandshakePayload(key, LinkType::requester));
    std::promise<std::shared_ptr<drovan::IWSConnection>> opened;
    const std::string& url = broker.url();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    connector->connect(
        "127.0.0.1", port, [&](auto connection) { opened.set_value(std::move(connection)); },
        [&](const std::error_code& error) { opened.set_exception(std::make_exception_ptr(std::system_error(error))); });
    connection_ = opened.get_future().get();
  }

  /// The peer goes away, as when its process ends.
  ~RawPeer() {
    system_.stop();
    system_.join();
  }

  /// Returns once the frame is written, or at `until`.
  void write(std::string frame, Clock::time_point until) {
    const auto written = std::make_shared<std::promise<void>>();
    connection_->write(std::move(frame), [written](const std::error_code&, std::size_t) { written->set_value(); });
    written->get_future().wait_until(until);
  }

 private:
  static drovan::Configuration make_system_configuration() {
    drovan::Configuration configuration;
    configuration.key = drovan::Key::create_key();
    return configuration;
  }
  static drovan::System make_system() {
    return {[](drovan::ISystem&) { return std::shared_ptr<drovan::Actor>(); }, make_system_configuration()};
  }

  drovan::System system_;
  std::shared_ptr<drovan::IWSConnection> connection_;
};

constexpr double megabyte = 1 << 20;

/// A peer that writes lists and closes of "/sys" as fast as its socket takes them and never reads: what the broker
/// makes for it can only wait in the broker, which stops reading it at its byte budget.
void flood_without_reading(std::chrono::seconds duration) {
  Site site(0);
  const std::size_t idle = site.broker.resident_bytes();
  std::size_t peak = idle;
  std::size_t requests = 0;
  {
    RawPeer peer(site.broker, "flood");
    const auto end = Clock::now() + duration;
    for (std::uint32_t msg = 1, rid = 1; Clock::now() < end; ++msg) {
      std::string frame = R"({"msg":)" + std::to_string(msg) + R"(,"requests":[)";
      for (int i = 0; i < 100; ++i, rid += 1, requests += 1) {
        frame += (i == 0 ? "" : ",") + std::string(R"({"rid":)") + std::to_string(rid) +
                 R"(,"method":"list","path":"/sys"},{"rid":)" + std::to_string(rid) + R"(,"method":"close"})";
      }
      frame += "]}";
      // Once the broker no longer reads, the socket fills and the write waits for the rest of the time.
      peer.write(std::move(frame), end);
      peak = std::max(peak, site.broker.resident_bytes());
    }
  }
  const auto settled = Clock::now() + 3s;
  while (Clock::now() < settled) std::this_thread::sleep_for(100ms);
  std::printf("peer that floods without reading for %llds: %zu requests, peak %.0f MB over idle, %.0f MB 3 s after\n",
              static_cast<long long>(duration.count()), requests, (peak - idle) / megabyte,
              (static_cast<double>(site.broker.resident_bytes()) - static_cast<double>(idle)) / megabyte);
  std::fflush(stdout);
}

/// A responder streams rows of 1 KB, 100 at a time, at up to 100 MB/s, to a requester that never reads: the broker
/// ends the stream once the requester's budget is full, rather than hold what it cannot take.
void stream_into_a_requester_that_never_reads(std::chrono::seconds limit) {
  Site site(0);
  std::atomic<std::size_t> rows_sent = 0;
  std::promise<void> ended;
  std::vector<std::jthread> streams;
  std::mutex streams_mutex;
  Action rows(PermissionLevel::read, [&](const auto& stream, const auto&, const auto&, const auto&) {
    stream->set_result(std::make_unique<ActionStreamResult>());
    stream->set_close_handler([&](const auto&, const auto&) { ended.set_value(); });
    const std::lock_guard lock(streams_mutex);
    streams.emplace_back([&, stream](const std::stop_token& stop) {
      const std::string row(1000, 'r');
      while (!stop.stop_requested() && !stream->is_closed()) {
        for (int i = 0; i < 100; ++i) stream->get_result_stream()->add_row({Variant(row)});
        stream->commit();
        rows_sent += 100;
        std::this_thread::sleep_for(1ms);  // some 80 MB/s
      }
    });
  });
  rows.result_type = ActionResultType::stream;
  NodeBuilder nodes("/");
  nodes.make_node("rows").action(std::move(rows));
  site.add(std::move(nodes));
  const std::size_t idle = site.broker.resident_bytes();
  std::size_t peak = idle;
  const auto start = Clock::now();
  RawPeer peer(site.broker, "deaf");
  peer.write(R"({"msg":1,"requests":[{"rid":1,"method":"invoke","path":"/downstream/device/rows","params":{}}]})",
             start + limit);
  auto end = ended.get_future();
  while (end.wait_for(10ms) != std::future_status::ready && Clock::now() < start + limit) {
    peak = std::max(peak, site.broker.resident_bytes());
  }
  const bool has_ended = end.wait_for(0s) == std::future_status::ready;
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  {
    const std::lock_guard lock(streams_mutex);
    streams.clear();
  }
  std::printf("rows streamed to a requester that never reads: %.0f MB of rows, peak %.0f MB over idle, %s %.1f s\n",
              static_cast<double>(rows_sent) * 1000 / megabyte, (peak - idle) / megabyte,
              has_ended ? "stream ended after" : "stream still open after", took);
  std::fflush(stdout);
}

/// A link's connection on a bare socket, which can send what no WebSocket of ours would: a frame header that
/// declares more than follows it.
class BareLink {
 public:
  BareLink(std::uint16_t port, const std::string& name)
      : key_(drovan::Key::create_key()), dsid_(name, key_->get_public_key_hash()) {
    const std::string body = drovan::HandshakePayload(key_, LinkType::requester).to_str();
    drovan::FileDescriptor hello = connect_to(port);
    send(hello, "POST " + drovan::make_conn_target(dsid_, "") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string answer = receive(hello, {});
    drovan::WSConnectPayload payload{.dsid = dsid_, .json = answer.substr(answer.find("\r\n\r\n") + 4)};
    payload.parse();

    socket_ = connect_to(port);
    send(socket_, "GET " + payload.connection_string(key_) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    receive(socket_, "\r\n\r\n");
    send(std::string_view("\x81\x82\0\0\0\0{}", 8));  // the first message, masked with zeros
    receive(socket_, "{}");
  }

  void send(std::string_view bytes) const { send(socket_, bytes); }

 private:
  static drovan::FileDescriptor connect_to(std::uint16_t port) {
    drovan::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::system_error(drovan::last_system_error(), "connect");
    }
    return socket;
  }

  static void send(const drovan::FileDescriptor& socket, std::string_view bytes) {
    if (const auto error = socket.write_all(bytes)) throw std::system_error(error, "send");
  }

  /// What comes until `end` has come, or else until the peer closes.
  static std::string receive(const drovan::FileDescriptor& socket, std::string_view end) {
    std::string received;
    char block[4096];
    while (end.empty() || received.find(end) == std::string::npos) {
      const ssize_t count = ::read(socket.get(), block, sizeof block);
      if (count <= 0 && end.empty()) return received;
      if (count <= 0) throw std::runtime_error("the broker ended the handshake");
      received.append(block, static_cast<std::size_t>(count));
    }
    return received;
  }

  std::shared_ptr<const drovan::Key> key_;
  drovan::DsId dsid_;
  drovan::FileDescriptor socket_;
};

/// Links whose first message has a frame header that declares 15 MiB, of which they send one byte: what the broker
/// holds for each, over what it holds for the link itself.
void frames_that_declare_more_than_they_send(std::size_t count) {
  Site site(0);
  const std::string& url = site.broker.url();
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  std::vector<BareLink> links;
  for (std::size_t i = 0; i < count; ++i) links.emplace_back(port, "declaring" + std::to_string(i));
  const auto settle = [&] {
    // Until it holds as much for 300 ms.
    std::size_t last = site.broker.resident_bytes();
    for (int still = 0; still < 3;) {
      std::this_thread::sleep_for(100ms);
      const std::size_t now = site.broker.resident_bytes();
      still = now == last ? still + 1 : 0;
      last = now;
    }
    return static_cast<double>(last);
  };
  const double connected = settle();
  constexpr std::uint64_t declared = 15 << 20;
  std::string header = "\x81\xFF";
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>(declared >> shift);
  header += std::string(4, '\0') + "[";
  for (const BareLink& link : links) link.send(header);
  const double declaring = settle();
  std::printf("frames that declare 15 MiB and send 1 byte, %zu links: %.1f KB held for each, %.0f MB declared\n", count,
              std::max(declaring - connected, 0.0) / static_cast<double>(count) / 1024,
              static_cast<double>(declared * count) / megabyte);
  std::fflush(stdout);
}

void raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
}  // namespace bench

int main(int argc, char* argv[]) try {
  using namespace bench;
  if (argc != 2) throw std::invalid_argument("usage: system_bench <path of corvel>");
  broker_program = std::filesystem::absolute(argv[1]);
  raise_descriptor_limit();

  // SYSTEM_BENCH_ONLY=flood runs the last rows alone, for work on them.
  const char* only = std::getenv("SYSTEM_BENCH_ONLY");
  if (only != nullptr && std::string_view(only) == "topics") {
    for (const std::size_t subscribers : {1, 10}) subscribed_topics(50'000, subscribers);
    return 0;
  }
  if (only != nullptr && std::string_view(only) == "flood") {
    flood_without_reading(10s);
    stream_into_a_requester_that_never_reads(30s);
    frames_that_declare_more_than_they_send(200);
    return 0;
  }
  std::printf("%-42s %9s %14s %14s %14s\n", "per", "count", "elapsed us", "broker CPU us", "broker bytes");
  stream("value, relayed to one subscriber", 1000, 1, 2000);
  stream("delivery, fanned out to 20 subscribers", 100, 20, 2000);
  single_values("value, one at a time (median)", 0us, 5000);
  single_values("value, one after a 2 ms pause (median)", 2000us, 2000);
  invoke_round_trips("invoke, one at a time", 5000, 1);
  invoke_round_trips("invoke, 100 in flight", 50'000, 100);
  persistent_backlog(200'000);
  for (const std::size_t count : {5'000, 50'000}) subscriptions(count);
  for (const std::size_t subscribers : {1, 10}) subscribed_topics(50'000, subscribers);
  for (const std::size_t count : {1'000, 2'000, 4'000}) listed_children(count);
  for (const std::size_t count : {100, 1'000}) links(count);
  flood_without_reading(10s);
  stream_into_a_requester_that_never_reads(30s);
  frames_that_declare_more_than_they_send(200);
} catch (const std::exception& error) {
  std::cerr << error.what() << '\n';
  return 1;
}
