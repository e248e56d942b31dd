#include "platform/SignatureCheck.h"

namespace zel {

const std::set<std::wstring>& AcceptedSignerNames() {
  static const std::set<std::wstring> names = {L"Veridane Inc."};
  return names;
}

i32 CheckSignerName(const std::wstring& signerName, const std::set<std::wstring>& accepted) {
  if (accepted.count(signerName)) return kSignatureTrusted;
  return kSignerNotAccepted;
}

i32 VerifyCertificateWith(SignatureVerifier& verifier, const std::wstring& path,
                          const std::set<std::wstring>& accepted) {
  SignatureIndexResult primary = verifier.VerifyIndex(path, 0);
  if (primary.status != 0) return kSignatureNotVerified;
  i32 result = primary.hasSignerName ? CheckSignerName(primary.signerName, accepted) : kSignerNotAccepted;

  for (u32 index = 1; index <= primary.secondaryCount; ++index) {
    SignatureIndexResult secondary = verifier.VerifyIndex(path, index);
    if (secondary.closeStatus != 0) return result;
    if (secondary.status != 0) break;
    if (!secondary.hasSignerName || CheckSignerName(secondary.signerName, accepted) != kSignatureTrusted)
      result = kSignerNotAccepted;
  }
  return result;
}

bool VerifyFileSignature(const FilePath& path) { return VerifyCertificate(path.Value()) == kSignatureTrusted; }

}  // namespace zel
