# The compiled-in configuration of the setup. Each setting reaches the code through one
# generated source file (from build_settings.cpp.in), declared by
# src/common/build_settings.h. The product links `setup_build_settings`, made from the
# cache variables below; the development exe links `setup_build_settings_dev`, made from
# the loopback host, the test CA and the test signing key under tests/fixtures.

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

set(SETUP_ROOT_LOCK_WAIT_SECONDS "1800" CACHE STRING
    "How long a run waits for another setup working on its install root before it gives up (seconds)")
if(NOT SETUP_ROOT_LOCK_WAIT_SECONDS MATCHES "^[1-9][0-9]*$" OR SETUP_ROOT_LOCK_WAIT_SECONDS GREATER 86400)
  message(FATAL_ERROR "SETUP_ROOT_LOCK_WAIT_SECONDS must be a whole number of seconds from 1 to 86400")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(setup_build_settings_library name release_host web_site signing_key signing_key_id tls_roots)
  file(GLOB root_files LIST_DIRECTORIES false "${tls_roots}")
  list(SORT root_files)
  if(NOT root_files)
    message(FATAL_ERROR "${name}: the TLS roots setting matches no file: ${tls_roots}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${root_files})

  foreach(value IN ITEMS "${release_host}" "${web_site}" "${signing_key}" "${signing_key_id}")
    if("${value}" MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "${name}: build settings must not contain quotes, backslashes or line breaks")
    endif()
  endforeach()

  # The roots go in as DER, back to back, in a byte array: no escaping questions, no
  # literal length limits, nothing to decode at run time.
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/pem_to_der.py ${root_files}
                  OUTPUT_VARIABLE bytes RESULT_VARIABLE status ERROR_VARIABLE problem)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: the TLS roots cannot be read: ${problem}")
  endif()

  set(SETUP_RELEASE_HOST "${release_host}")
  set(SETUP_WEB_SITE "${web_site}")
  set(SETUP_SIGNING_KEY "${signing_key}")
  set(SETUP_SIGNING_KEY_ID "${signing_key_id}")
  set(SETUP_TLS_ROOTS_DER_BYTES "${bytes}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.cpp.in
                 ${PROJECT_BINARY_DIR}/generated/${name}.cpp @ONLY)
  # An object library: its definitions go straight into the exe, whatever the link order.
  add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/generated/${name}.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

setup_build_settings_library(setup_build_settings
  "${SETUP_RELEASE_HOST}" "${SETUP_WEB_SITE}" "${SETUP_SIGNING_KEY}" "${SETUP_SIGNING_KEY_ID}" "${SETUP_TLS_ROOTS}")
# What the product exe will trust, said at every configure: a build with the wrong cached
# key would refuse every release the publisher signs.
message(STATUS "OrvaneKellSetup.exe trusts releases from ${SETUP_RELEASE_HOST} signed with key id "
               "${SETUP_SIGNING_KEY_ID} (${SETUP_SIGNING_KEY}), TLS roots ${SETUP_TLS_ROOTS}")

set(setup_fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures)
if(EXISTS ${setup_fixtures}/dev-signing-key.pub.b64)
  file(STRINGS ${setup_fixtures}/dev-signing-key.pub.b64 setup_dev_signing_key LIMIT_COUNT 1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${setup_fixtures}/dev-signing-key.pub.b64)
  setup_build_settings_library(setup_build_settings_dev
    "localhost" "https://localhost" "${setup_dev_signing_key}" "zr-platform-2026-1" "${setup_fixtures}/dev-roots.pem")
endif()
