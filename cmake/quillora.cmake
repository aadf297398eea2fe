# Build helpers shared by the subsystem folders. docs/ARCHITECTURE.md explains the layers that
# these helpers enforce.

# Gives a target its own include root in the build tree, holding one symbolic link per source
# folder (or single header) it exposes: <build>/include/<target>/<path> -> <source>/<path>. An
# `#include "dir/file.h"` then resolves only for the folders of what a target links, so an include
# across a forbidden direction fails to compile. There is no project-wide include root.
function(quillora_include_root target visibility)
  set(_root "${CMAKE_BINARY_DIR}/include/${target}")
  foreach(_path IN LISTS ARGN)
    get_filename_component(_parent "${_root}/${_path}" DIRECTORY)
    file(MAKE_DIRECTORY "${_parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${_path}" "${_root}/${_path}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${visibility} "${_root}")
endfunction()

# A static library from every *.cpp in the calling folder (new files are picked up at the next
# build), minus EXCLUDE (file names in the folder), plus extra sources. Its include root exposes
# the calling folder. Does nothing when the folder has no sources yet.
function(quillora_library name)
  cmake_parse_arguments(PARSE_ARGV 1 _q "" "" "EXCLUDE")
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(_x IN LISTS _q_EXCLUDE)
    list(REMOVE_ITEM _src "${CMAKE_CURRENT_SOURCE_DIR}/${_x}")
  endforeach()
  list(APPEND _src ${_q_UNPARSED_ARGUMENTS})
  if(_src)
    add_library(${name} STATIC ${_src})
    file(RELATIVE_PATH _dir "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    quillora_include_root(${name} PUBLIC "${_dir}")
  endif()
endfunction()

# Links a program against the constants of one installation, on purpose: `default` (the
# build's installation file) or `test` (tests/data/test-installation.ini, whose root private keys
# are fixtures). Every program that links the libraries names exactly one; linking none leaves
# the constants undefined, linking both defines them twice.
function(quillora_use_installation target which)
  if(NOT which MATCHES "^(default|test)$")
    message(FATAL_ERROR "quillora_use_installation(${target} ${which}): default or test")
  endif()
  target_link_libraries(${target} PRIVATE quillora_installation_${which})
endfunction()

# A GoogleTest program from every test_*.cpp in a folder, registered with CTest. The program
# links the default installation unless INSTALLATION test is given; LABELS go on its tests (the
# ThreadSanitizer preset runs the `threads` label).
function(quillora_gtest name dir)
  cmake_parse_arguments(PARSE_ARGV 2 _q "" "INSTALLATION" "LABELS")
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/test_*.cpp")
  if(NOT _src)
    return()
  endif()
  if(NOT _q_INSTALLATION)
    set(_q_INSTALLATION default)
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${_q_UNPARSED_ARGUMENTS} GTest::gtest GTest::gtest_main Threads::Threads)
  quillora_use_installation(${name} ${_q_INSTALLATION})
  target_compile_definitions(${name} PRIVATE QUILLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QUILLORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(_props TIMEOUT 900 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(_q_LABELS)
    list(APPEND _props LABELS "${_q_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
