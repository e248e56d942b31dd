#pragma once

#include <set>
#include <string>

#include "foundation/Types.h"
#include "platform/FilePath.h"

namespace zel {

// VerifyCertificate's answers.
constexpr i32 kSignatureTrusted = 1;
constexpr i32 kSignerNotAccepted = 0;
constexpr i32 kSignatureNotVerified = static_cast<i32>(0x80070490u);

// Signers whose code-signing certificates this library trusts (subject display names, exact).
const std::set<std::wstring>& AcceptedSignerNames();

// What one verification of a file's signature at an index gives.
struct SignatureIndexResult {
  i32 status = 0;           // WinVerifyTrust's answer: 0 verified
  i32 closeStatus = 0;      // closing the previous index's state: 0 closed
  u32 secondaryCount = 0;   // nested signatures, known after index 0
  bool hasSignerName = false;
  std::wstring signerName;  // subject display name of the signing certificate
};

// Verifies a file's Authenticode signatures one index after the other; each call to a later
// index first closes the state of the previous one. Wine ignores the index, so the loop over
// nested signatures is tested through this interface.
class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  virtual SignatureIndexResult VerifyIndex(const std::wstring& path, u32 index) = 0;
};

// 1 trusted, 0 a signer was not accepted, kSignatureNotVerified when the primary signature
// does not verify. Secondary signatures are checked up to the first that does not verify.
i32 VerifyCertificate(const std::wstring& path);
i32 VerifyCertificateWith(SignatureVerifier& verifier, const std::wstring& path,
                          const std::set<std::wstring>& accepted);

// True exactly when VerifyCertificate gives 1.
bool VerifyFileSignature(const FilePath& path);

// 1 when the name is one of the accepted signers, else 0.
i32 CheckSignerName(const std::wstring& signerName, const std::set<std::wstring>& accepted);

}  // namespace zel
