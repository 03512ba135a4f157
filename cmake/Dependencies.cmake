find_package(Threads REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS filesystem log program_options regex)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
find_library(MINIZIP_LIBRARY minizip REQUIRED)

# What all code that is compiled against the engine's own headers must agree on. The installed library passes these on,
# so that a program that includes them sees Asio as the library was built with it.
set(sylvan_public_definitions
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_ENABLE_ASSERT_HANDLER
  OPENSSL_API_COMPAT=30000
  OPENSSL_NO_DEPRECATED)
# The headers that code sees come from the views of `sylvan_view`, so that each layer sees only those below it.
add_library(sylvan_settings INTERFACE)
target_include_directories(sylvan_settings SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(sylvan_settings INTERFACE ${sylvan_public_definitions})
target_link_libraries(sylvan_settings INTERFACE
  Boost::filesystem Boost::log Boost::program_options Boost::regex OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
