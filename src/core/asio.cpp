// The one copy of Asio's non-template code, shared by all three libraries.

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
