# The compiled-in configuration of the setup. Each setting reaches the code through one
# generated source file, build_settings.cpp, declared by src/common/build_settings.h.

set(SETUP_RELEASE_HOST "releases.orvanekell.com" CACHE STRING
    "Host name of the release server (HTTPS, port 443)")
set(SETUP_WEB_SITE "https://www.orvanekell.com" CACHE STRING
    "https address of the publisher's site (legal pages, support)")
# Production stand-in for the publisher's key: generated once, its private half discarded.
set(SETUP_SIGNING_KEY "AiRaqU9H2+Lpt6IVV4CtzrPUyfWBQx/FyAhyssd9IXs=" CACHE STRING
    "Ed25519 public key of the release manifest, standard base64 (44 characters)")
set(SETUP_SIGNING_KEY_ID "zr-platform-2026-1" CACHE STRING
    "Identifier of the signing key")
set(SETUP_TLS_ROOTS "/usr/share/ca-certificates/mozilla/*.crt" CACHE STRING
    "PEM file (or glob of PEM files) of the root certificates the HTTP client trusts")

file(GLOB setup_tls_root_files LIST_DIRECTORIES false "${SETUP_TLS_ROOTS}")
list(SORT setup_tls_root_files)
if(NOT setup_tls_root_files)
  message(FATAL_ERROR "SETUP_TLS_ROOTS matches no file: ${SETUP_TLS_ROOTS}")
endif()
set(setup_tls_roots_pem "")
foreach(file IN LISTS setup_tls_root_files)
  file(READ "${file}" content)
  string(APPEND setup_tls_roots_pem "${content}\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${setup_tls_root_files})

# The PEM text becomes a byte array: no escaping questions, no literal length limits.
string(HEX "${setup_tls_roots_pem}" setup_tls_roots_hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," SETUP_TLS_ROOTS_BYTES "${setup_tls_roots_hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',){24}))" "\\1\n" SETUP_TLS_ROOTS_BYTES "${SETUP_TLS_ROOTS_BYTES}")

foreach(var SETUP_RELEASE_HOST SETUP_WEB_SITE SETUP_SIGNING_KEY SETUP_SIGNING_KEY_ID)
  if("${${var}}" MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "${var} must not contain quotes, backslashes or line breaks")
  endif()
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.cpp.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.cpp @ONLY)
add_library(setup_build_settings STATIC ${PROJECT_BINARY_DIR}/generated/build_settings.cpp)
target_include_directories(setup_build_settings PUBLIC ${PROJECT_SOURCE_DIR}/src)
