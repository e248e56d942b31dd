/*
 * Decides whether a file's signatures verify and name accepted signers, leaving the verification
 * itself to a SignatureVerifier. The primary signature must verify and supplies the number of
 * secondary ones, which are then checked in rising index order. A secondary signature can lower
 * the result but not raise it.
 */
#include "platform/SignatureCheck.h"

#include "foundation/Log.h"
#include "foundation/SystemHelpers.h"
#include "foundation/TextConversion.h"

namespace zel {

const std::set<std::wstring>& AcceptedSignerNames() {
  static const std::set<std::wstring> names = {L"Veridane Inc."};
  return names;
}

namespace {

void LogNotVerified(const std::string& path, i32 status) {
  ZEL_LOG(kLogError, "VerifyCertificate: file: '%s' %s", path.c_str(),
          GetWindowsErrorText(static_cast<u32>(status)).c_str());
}

// An unreadable name was logged where it was read; it is not accepted.
i32 CheckSigner(const SignatureIndexResult& signature, const std::set<std::wstring>& accepted) {
  return signature.hasSignerName ? CheckSignerName(signature.signerName, accepted) : kSignerNotAccepted;
}

}  // namespace

i32 CheckSignerName(const std::wstring& signerName, const std::set<std::wstring>& accepted) {
  // The set lookup is exact, so a difference in case, spacing or punctuation means refusal.
  if (accepted.count(signerName)) return kSignatureTrusted;
  ZEL_LOG(kLogError, "Certificate issuer is invalid: %s", WStringToUtf8(signerName).c_str());
  return kSignerNotAccepted;
}

i32 VerifyCertificateWith(SignatureVerifier& verifier, const std::wstring& path,
                          const std::set<std::wstring>& accepted) {
  const std::string pathText = WStringToUtf8(path);
  ZEL_LOG(kLogDev, "Verifying primary signature... %s", pathText.c_str());
  SignatureIndexResult primary = verifier.VerifyIndex(path, 0);
  if (primary.status != 0) {
    LogNotVerified(pathText, primary.status);
    return kSignatureNotVerified;
  }
  // A refused primary signer does not end the check: the secondaries are still verified and
  // logged, while the result stays 0.
  i32 result = CheckSigner(primary, accepted);
  ZEL_LOG(kLogDev, "Success!\n");
  ZEL_LOG(kLogDev, "Found %d secondary signatures\n", static_cast<int>(primary.secondaryCount));

  for (u32 index = 1; index <= primary.secondaryCount; ++index) {
    ZEL_LOG(kLogDev, "Verify secondary signature at index %d... ", static_cast<int>(index));
    SignatureIndexResult secondary = verifier.VerifyIndex(path, index);
    // Tested before status: after a failed close this index was not verified, and status still
    // holds its default 0, which would read as verified.
    if (secondary.closeStatus != 0) {
      ZEL_LOG(kLogError, "VerifyCertificate: file: '%s' Error: %d", pathText.c_str(), secondary.closeStatus);
      return result;
    }
    if (secondary.status != 0) {
      LogNotVerified(pathText, secondary.status);
      // Leaves the loop with the result reached so far; with two secondaries, a failure at index 1
      // means index 2 is not looked at.
      break;
    }
    // One refused signer is enough, and a later accepted one does not restore the result.
    if (CheckSigner(secondary, accepted) != kSignatureTrusted) result = kSignerNotAccepted;
    ZEL_LOG(kLogDev, "Success!");
  }
  return result;
}

bool VerifyFileSignature(const FilePath& path) { return VerifyCertificate(path.Value()) == kSignatureTrusted; }

}  // namespace zel
