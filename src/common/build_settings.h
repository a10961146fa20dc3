#pragma once

#include <cstdint>
#include <string_view>

// The setup's compiled-in configuration (CMake cache variables SETUP_*).
namespace setup::build_settings {

// Host name of the release server, reached over HTTPS on the default port.
extern const std::string_view release_host;
// https address of the publisher's web site, without a trailing slash.
extern const std::string_view web_site;
// Ed25519 public key of the release manifest, standard base64 of 32 bytes.
extern const std::string_view signing_key;
// Identifier the signature document must name.
extern const std::string_view signing_key_id;
// Every root certificate the HTTP client trusts, in DER, one after the other.
extern const std::string_view tls_roots_der;
// How long a run waits for another setup working on its install root before it gives up.
extern const std::uint32_t root_lock_wait_seconds;

}  // namespace setup::build_settings
