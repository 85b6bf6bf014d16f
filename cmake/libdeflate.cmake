# libdeflate, built from Debian's source package for every program: the one version named
# in cmake/libdeflate-version. scripts/setup-deps.sh unpacks it into .deps/ (ignored by
# git); a build that finds nothing there fetches it itself with `apt-get source`, which
# needs the deb-src entries that the set-up script adds.
#
# Targets:
#   libdeflate       compressor and decompressor (zlib format) for the builders and tools
#   libdeflate_head  (Windows) the decompressor alone, for the head: built for size, with
#                    one copy of each routine, and without a C library; the head sets its
#                    allocator before the first use
file(READ ${CMAKE_CURRENT_LIST_DIR}/libdeflate-version STOWKIT_LIBDEFLATE_VERSION)
string(STRIP "${STOWKIT_LIBDEFLATE_VERSION}" STOWKIT_LIBDEFLATE_VERSION)
string(REGEX REPLACE "-[^-]*$" "" _libdeflate_upstream "${STOWKIT_LIBDEFLATE_VERSION}")

set(STOWKIT_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH
    "Folder that holds the unpacked source packages of the dependencies")
set(STOWKIT_LIBDEFLATE_DIR "${STOWKIT_DEPS_DIR}/libdeflate-${_libdeflate_upstream}")

if(NOT EXISTS "${STOWKIT_LIBDEFLATE_DIR}/lib/deflate_compress.c")
  message(STATUS "Fetching libdeflate ${STOWKIT_LIBDEFLATE_VERSION} with apt-get source")
  file(MAKE_DIRECTORY "${STOWKIT_DEPS_DIR}")
  execute_process(
    COMMAND apt-get source --only-source "libdeflate=${STOWKIT_LIBDEFLATE_VERSION}"
    WORKING_DIRECTORY "${STOWKIT_DEPS_DIR}"
    RESULT_VARIABLE _libdeflate_fetch
    OUTPUT_QUIET)
  if(NOT EXISTS "${STOWKIT_LIBDEFLATE_DIR}/lib/deflate_compress.c")
    message(FATAL_ERROR
      "libdeflate ${STOWKIT_LIBDEFLATE_VERSION} is not in ${STOWKIT_LIBDEFLATE_DIR} and "
      "apt-get source could not fetch it (result: ${_libdeflate_fetch}). "
      "Run scripts/setup-deps.sh as root first.")
  endif()
endif()

set(_ld "${STOWKIT_LIBDEFLATE_DIR}/lib")
set(_libdeflate_common ${_ld}/adler32.c ${_ld}/utils.c ${_ld}/x86/cpu_features.c
    ${_ld}/arm/cpu_features.c)

function(_stowkit_libdeflate_target name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC "${STOWKIT_LIBDEFLATE_DIR}")
  # Someone else's code: its own warnings are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  # libdeflate.a, not liblibdeflate.a.
  string(REGEX REPLACE "^lib" "" output "${name}")
  set_target_properties(${name} PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON
                        OUTPUT_NAME ${output})
endfunction()

if(NOT TARGET libdeflate)
  _stowkit_libdeflate_target(libdeflate ${_libdeflate_common}
    ${_ld}/deflate_compress.c ${_ld}/zlib_compress.c
    ${_ld}/deflate_decompress.c ${_ld}/zlib_decompress.c)
  target_compile_options(libdeflate PRIVATE -O2)
endif()

if(WIN32 AND NOT TARGET libdeflate_head)
  # The decompressor and Adler-32 through the head's wrappers, which leave out the copies
  # of the code that libdeflate would choose by processor at run time.
  _stowkit_libdeflate_target(libdeflate_head
    ${PROJECT_SOURCE_DIR}/sfxhead/libdeflate_head_decompress.c
    ${PROJECT_SOURCE_DIR}/sfxhead/libdeflate_head_adler32.c
    ${_ld}/utils.c ${_ld}/x86/cpu_features.c ${_ld}/zlib_decompress.c)
  target_compile_definitions(libdeflate_head PRIVATE FREESTANDING)
  target_compile_options(libdeflate_head PRIVATE -O2 -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-stack-protector -fno-ident)
endif()
