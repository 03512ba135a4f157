// Runs a task on the engine's I/O threads and makes a TLS client context as a link's connection does.

#include <future>
#include <iostream>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/io_context_pool.h"
#include "core/ssl_utils.h"

int main() {
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
  drovan::ssl_utils::configure_ssl_client_context(tls, drovan::SSLOptions{});

  drovan::IoContextPool pool("engine_user", 1, drovan::IoContextPool::Role::worker);
  std::promise<void> ran;
  boost::asio::post(pool.context(), [&ran] { ran.set_value(); });
  pool.run();
  ran.get_future().wait();
  pool.context().stop();
  pool.join();
  std::cout << "engine ready\n";
}
