#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include "foundation/Guard.h"
#include "foundation/Log.h"
#include "foundation/WindowsError.h"
#include "platform/SignatureCheck.h"

namespace zel {
namespace {

// mingw's wintrust.h predates nested-signature selection: the documented layout of
// WINTRUST_SIGNATURE_SETTINGS and of WINTRUST_DATA with its trailing pSignatureSettings.
struct WintrustSignatureSettings {
  DWORD cbStruct;
  DWORD dwIndex;
  DWORD dwFlags;
  DWORD cSecondarySigs;
  DWORD dwVerifiedSigIndex;
  void* pCryptoPolicy;  // PCERT_STRONG_SIGN_PARA
};
constexpr DWORD kWssVerifySpecific = 0x1;
constexpr DWORD kWssGetSecondarySigCount = 0x2;

struct WintrustDataWithSettings {
  WINTRUST_DATA data;
  WintrustSignatureSettings* pSignatureSettings;
};
// 80 is the size of WINTRUST_DATA on x64 without the trailing pointer. A header that already
// declares that field, or a 32-bit build, stops here instead of passing a misplaced pointer.
static_assert(offsetof(WintrustDataWithSettings, pSignatureSettings) == 80, "WINTRUST_DATA layout");

// The subject display name of the signing (leaf) certificate of signer 0.
bool ReadSignerName(HANDLE state, std::wstring& name) {
  // Each lookup passes a null on to the next, so a missing provider, signer or certificate ends as
  // length 0 in the single test below.
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  PCCERT_CONTEXT context = cert ? cert->pCert : nullptr;
  DWORD length = context ? CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0) : 0;
  // The length includes the terminating null, so 1 stands for an empty name.
  if (length <= 1) {
    ZEL_LOG(kLogError, "Cannot get the length of the Issuer string");
    return false;
  }
  name.assign(length, L'\0');
  DWORD written = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, &name[0], length);
  if (written <= 1) {
    ZEL_LOG(kLogError, "Cannot get the Issuer string");
    return false;
  }
  // Drops the terminator the call wrote into the buffer: a three-letter name gives written 4 and
  // is cut to 3.
  name.resize(written - 1);
  return true;
}

// One WinVerifyTrust state kept across the indexes of one file; closed when done.
class WinTrustVerifier final : public SignatureVerifier {
 public:
  WinTrustVerifier() {
    file_.cbStruct = sizeof(file_);
    settings_.cbStruct = sizeof(settings_);
    settings_.dwFlags = kWssVerifySpecific | kWssGetSecondarySigCount;
    request_.data.cbStruct = sizeof(request_);
    request_.data.dwUIChoice = WTD_UI_NONE;
    request_.data.fdwRevocationChecks = WTD_REVOKE_NONE;
    request_.data.dwUnionChoice = WTD_CHOICE_FILE;
    request_.data.pFile = &file_;
    request_.data.dwProvFlags = 0;
    request_.pSignatureSettings = &settings_;
  }
  WinTrustVerifier(const WinTrustVerifier&) = delete;
  WinTrustVerifier& operator=(const WinTrustVerifier&) = delete;
  ~WinTrustVerifier() override {
    if (!verified_) return;
    const i32 status = Call(WTD_STATEACTION_CLOSE);
    if (status != 0) {
      LogWindowsError("WinTrustVerifier::~WinTrustVerifier", "WinVerifyTrust",
                      static_cast<u32>(status));
    }
  }

  SignatureIndexResult VerifyIndex(const std::wstring& path, u32 index) override {
    SignatureIndexResult result;
    if (verified_) {
      // Has to run before hWVTStateData is cleared below, since that handle names the state to
      // close.
      result.closeStatus = Call(WTD_STATEACTION_CLOSE);
      // Cleared even when the close failed, so the destructor does not close the same state again.
      verified_ = false;
      if (result.closeStatus != 0) return result;
    }
    // Copied because file_ holds only a pointer, which has to stay valid up to the later close
    // call.
    path_ = path;
    file_.pcwszFilePath = path_.c_str();
    request_.data.hWVTStateData = nullptr;
    settings_.dwIndex = index;
    result.status = Call(WTD_STATEACTION_VERIFY);
    // The state is allocated even when the signature does not verify; it is closed either way.
    verified_ = true;
    result.secondaryCount = settings_.cSecondarySigs;
    if (result.status == 0) result.hasSignerName = ReadSignerName(request_.data.hWVTStateData, result.signerName);
    return result;
  }

 private:
  i32 Call(DWORD action) {
    GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    request_.data.dwStateAction = action;
    return static_cast<i32>(
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &request_.data));
  }

  std::wstring path_;
  WINTRUST_FILE_INFO file_ = {};
  WintrustSignatureSettings settings_ = {};
  WintrustDataWithSettings request_ = {};
  bool verified_ = false;
};

}  // namespace

i32 VerifyCertificate(const std::wstring& path) {
  try {
    WinTrustVerifier verifier;
    return VerifyCertificateWith(verifier, path, AcceptedSignerNames());
  } catch (...) {
    LogCaughtException("VerifyCertificate");
    return kSignatureNotVerified;
  }
}

}  // namespace zel
