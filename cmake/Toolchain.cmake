# Language, warnings, sanitizers and output folders, the same for every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

find_program(CCACHE ccache)
if(CCACHE)
  # Relative paths in the cache's keys let several checkouts share it.
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -fno-semantic-interposition)
if(SYLVAN_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports overlapping copies in ordinary std::string concatenation (GCC bug 105651).
  add_compile_options(-Wno-restrict)
endif()

if(SYLVAN_SANITIZE)
  add_compile_options(-fsanitize=${SYLVAN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SYLVAN_SANITIZE})
  # Sanitizer builds check the thread rules too, whatever their optimisation (see core/network_thread.h).
  add_compile_definitions(SYLVAN_CHECK_THREADS)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Instrumented code misleads this analysis inside the standard library.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if(SYLVAN_BUILD_FUZZERS)
    add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/ignorelist.txt)
  endif()
  if(SYLVAN_SANITIZE STREQUAL "thread")
    # ThreadSanitizer does not model fences; Asio's locks order its handlers without them.
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
  endif()
endif()
