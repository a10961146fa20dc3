#pragma once

#include <cstdint>
#include <span>

#include "common/setup_error.h"
#include "pipeline/release_config.h"

namespace setup {

inline constexpr std::size_t kManifestCap = 65536;
inline constexpr std::size_t kSignatureCap = 4096;
inline constexpr std::uint64_t kMaxArchiveSize = 1073741824;  // 1 GiB

// Checks the fetched documents in trust order: the signature document, its key, the
// Ed25519 signature over the manifest's exact bytes, and only then the manifest itself.
Result<ReleaseManifest> read_signed_manifest(const ReleaseConfig& config, std::span<const std::uint8_t> manifest_bytes,
                                             std::span<const std::uint8_t> signature_bytes);

}  // namespace setup
