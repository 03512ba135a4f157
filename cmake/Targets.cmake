# Sets `variable` to the sources in and below `folder`.
function(sylvan_sources variable folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# Makes the view `name`: a folder of the build that holds a link to each of the source folders `folders` and nothing
# else, so that code whose include path is the view finds only their headers. Sets `variable` to its path.
function(sylvan_view variable name)
  set(view ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  set(${variable} ${view} PARENT_SCOPE)
endfunction()

# The folders that `folder` may include: itself and all those below the folders named after it.
function(sylvan_visible variable folder)
  set(visible ${folder})
  foreach(below IN LISTS ARGN)
    get_property(seen GLOBAL PROPERTY sylvan_visible_${below})
    list(APPEND visible ${seen})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY sylvan_visible_${folder} ${visible})
  set(${variable} ${visible} PARENT_SCOPE)
endfunction()

# Adds `folder` to libsylvan as the target sylvan_<folder>, built on the folders named after it, which are all of
# libsylvan that it sees.
function(sylvan_layer folder)
  sylvan_visible(visible ${folder} ${ARGN})
  sylvan_view(view ${folder} ${visible})
  sylvan_sources(sources ${folder})
  if(NOT sources)
    return()
  endif()
  add_library(sylvan_${folder} OBJECT ${sources})
  target_include_directories(sylvan_${folder} PRIVATE ${view})
  target_link_libraries(sylvan_${folder} PUBLIC sylvan_settings)
  foreach(below IN LISTS ARGN)
    target_link_libraries(sylvan_${folder} PUBLIC $<TARGET_NAME_IF_EXISTS:sylvan_${below}>)
  endforeach()
  target_link_libraries(sylvan PRIVATE sylvan_${folder})
endfunction()

# Builds the tests in `folder` as the program <folder>_tests, linked with the libraries named after it.
function(sylvan_tests folder)
  sylvan_sources(sources ${folder})
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE test_support GTest::gmock_main ${ARGN})
  gtest_discover_tests(${folder}_tests TEST_PREFIX ${folder}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()
