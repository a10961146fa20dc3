#pragma once

#include <cstdint>

// The Windows numbers that the portable decisions of the HTTP client look at, written out
// so those decisions build and run everywhere. tls_trust_win.cpp checks each one against
// the system headers at compile time.
namespace setup::platform_codes {

// Win32 and Winsock errors.
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorOutOfMemory = 14;
inline constexpr std::uint32_t kErrorSemTimeout = 121;
inline constexpr std::uint32_t kErrorTimeout = 1460;
inline constexpr std::uint32_t kWsaNetDown = 10050;
inline constexpr std::uint32_t kWsaNetUnreach = 10051;
inline constexpr std::uint32_t kWsaNetReset = 10052;
inline constexpr std::uint32_t kWsaConnAborted = 10053;
inline constexpr std::uint32_t kWsaConnReset = 10054;
inline constexpr std::uint32_t kWsaTimedOut = 10060;

// WinHTTP errors.
inline constexpr std::uint32_t kWinHttpTimeout = 12002;
inline constexpr std::uint32_t kWinHttpOperationCancelled = 12017;
inline constexpr std::uint32_t kWinHttpConnectionError = 12030;
inline constexpr std::uint32_t kWinHttpInvalidServerResponse = 12152;
inline constexpr std::uint32_t kWinHttpChunkedEncodingHeaderSizeOverflow = 12183;
inline constexpr std::uint32_t kWinHttpResponseDrainOverflow = 12184;

// WinHTTP's secure-failure flags (WINHTTP_CALLBACK_STATUS_FLAG_*).
inline constexpr std::uint32_t kSecureFlagCertRevFailed = 0x00000001;
inline constexpr std::uint32_t kSecureFlagInvalidCert = 0x00000002;
inline constexpr std::uint32_t kSecureFlagCertRevoked = 0x00000004;
inline constexpr std::uint32_t kSecureFlagInvalidCa = 0x00000008;
inline constexpr std::uint32_t kSecureFlagCertCnInvalid = 0x00000010;
inline constexpr std::uint32_t kSecureFlagCertDateInvalid = 0x00000020;
inline constexpr std::uint32_t kSecureFlagCertWrongUsage = 0x00000040;
inline constexpr std::uint32_t kSecureFlagSecurityChannelError = 0x80000000;

// Chain error bits (CERT_TRUST_*) of a built certificate chain.
inline constexpr std::uint32_t kTrustIsNotTimeValid = 0x00000001;
inline constexpr std::uint32_t kTrustIsRevoked = 0x00000004;
inline constexpr std::uint32_t kTrustIsNotSignatureValid = 0x00000008;
inline constexpr std::uint32_t kTrustIsNotValidForUsage = 0x00000010;
inline constexpr std::uint32_t kTrustIsUntrustedRoot = 0x00000020;
inline constexpr std::uint32_t kTrustIsCyclic = 0x00000080;
inline constexpr std::uint32_t kTrustIsPartialChain = 0x00010000;

// Results of the SSL chain policy (CertVerifyCertificateChainPolicy).
inline constexpr std::uint32_t kCertExpired = 0x800B0101;
inline constexpr std::uint32_t kCertUntrustedRoot = 0x800B0109;
inline constexpr std::uint32_t kCertChaining = 0x800B010A;
inline constexpr std::uint32_t kCertCnNoMatch = 0x800B010F;
inline constexpr std::uint32_t kCertWrongUsage = 0x800B0110;

}  // namespace setup::platform_codes
