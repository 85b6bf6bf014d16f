# The LZMA SDK's C files (public domain), from Debian's 7zip source package, the one version
# named in cmake/lzma-version: the encoder and decoder of the solid LZMA2 blocks. Fetched
# and unpacked into .deps/ like libdeflate (scripts/setup-deps.sh, or `apt-get source` here).
#
# Targets:
#   lzma_sdk   LZMA2 encoder and decoder for the builders and tools; each encoder finds its
#              matches on a second thread (the SDK's multi-threaded match finder, which gives
#              the same bytes as its single-threaded one), and the builder runs one encoder
#              per block
#   lzma_head  (Windows) the LZMA2 decoder alone, built for size, for the solid form's head
file(READ ${CMAKE_CURRENT_LIST_DIR}/lzma-version STOWKIT_LZMA_VERSION)
string(STRIP "${STOWKIT_LZMA_VERSION}" STOWKIT_LZMA_VERSION)
# 22.01+really26.01+dfsg-0+deb12u1 unpacks into 7zip-22.01+really26.01+dfsg.
string(REGEX REPLACE "-[^-]*$" "" _lzma_upstream "${STOWKIT_LZMA_VERSION}")
set(STOWKIT_LZMA_DIR "${STOWKIT_DEPS_DIR}/7zip-${_lzma_upstream}")

if(NOT EXISTS "${STOWKIT_LZMA_DIR}/C/Lzma2Dec.c")
  message(STATUS "Fetching 7zip ${STOWKIT_LZMA_VERSION} with apt-get source")
  file(MAKE_DIRECTORY "${STOWKIT_DEPS_DIR}")
  execute_process(
    COMMAND apt-get source --only-source "7zip=${STOWKIT_LZMA_VERSION}"
    WORKING_DIRECTORY "${STOWKIT_DEPS_DIR}"
    RESULT_VARIABLE _lzma_fetch
    OUTPUT_QUIET)
  if(NOT EXISTS "${STOWKIT_LZMA_DIR}/C/Lzma2Dec.c")
    message(FATAL_ERROR
      "7zip ${STOWKIT_LZMA_VERSION} is not in ${STOWKIT_LZMA_DIR} and apt-get source could "
      "not fetch it (result: ${_lzma_fetch}). Run scripts/setup-deps.sh as root first.")
  endif()
endif()

set(_lz "${STOWKIT_LZMA_DIR}/C")

function(_stowkit_lzma_target name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC "${_lz}")
  # Someone else's code: its own warnings are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  set_target_properties(${name} PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
endfunction()

if(NOT TARGET lzma_sdk)
  _stowkit_lzma_target(lzma_sdk ${_lz}/LzmaEnc.c ${_lz}/Lzma2Enc.c ${_lz}/LzFind.c
    ${_lz}/LzFindOpt.c ${_lz}/LzFindMt.c ${_lz}/MtCoder.c ${_lz}/MtDec.c ${_lz}/Threads.c
    ${_lz}/7zStream.c ${_lz}/CpuArch.c ${_lz}/LzmaDec.c ${_lz}/Lzma2Dec.c)
  target_compile_options(lzma_sdk PRIVATE -O2)
  if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(lzma_sdk PUBLIC Threads::Threads)
  endif()
endif()

if(WIN32 AND NOT TARGET lzma_head)
  # The decoder's smaller form: one copy of the literal and match loops.
  _stowkit_lzma_target(lzma_head ${_lz}/LzmaDec.c ${_lz}/Lzma2Dec.c)
  target_compile_definitions(lzma_head PRIVATE Z7_LZMA_SIZE_OPT Z7_ST)
  target_compile_options(lzma_head PRIVATE -Os -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fno-stack-protector -fno-ident)
endif()
