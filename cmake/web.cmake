# The verifier page (the `web` preset, built with emscripten's toolchain file): the libraries
# without Qt and the page's binding in web/, compiled to WebAssembly and put into one HTML file.
# Threads, file locks and the x86 instruction paths have no place in a browser page. The x86 paths
# (AVX2, AES-NI, IFMA) compile to their portable forms off x86; the page never saves, so no lock or
# file copy runs; the build has no threads (no -pthread), so a thread cannot start and validation
# and decryption do their work on the calling thread, as they do wherever no thread can be had.
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "cmake/web.cmake is for the emscripten toolchain (cmake --preset web)")
endif()

# emcc warns that Debian's binaryen is not the version it was made with; constants that only the
# x86 paths read are unused here. Exceptions are WebAssembly's own, so that a failed check leaves
# the module usable for the next file.
add_compile_options(-Wno-error=version-check -Wno-unused-const-variable -fwasm-exceptions)
add_link_options(-Wno-error=version-check -fwasm-exceptions)

# The libraries link Threads::Threads; the page runs on the browser's one thread, and the stages of
# embedding a document run in turn on it.
add_library(Threads::Threads INTERFACE IMPORTED)
add_compile_definitions(QUILLORA_NO_THREADS)

include(cmake/quillora.cmake)
include(cmake/installation.cmake)
set(QUILLORA_WEB_TEST_INSTALLATION ON)
add_subdirectory(installation)
add_subdirectory(progress)
add_subdirectory(crypto)
add_subdirectory(records)
add_subdirectory(web)
