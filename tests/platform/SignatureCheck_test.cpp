/*
 * Exercises the signature check at two levels. The first tests run it on real files next to the
 * test executable and read the outcome from both the result and the captured log. The others drive
 * the same decision logic through FakeVerifier, which hands out prepared results by signature
 * index and records each index it was asked for. Comparing that record with the expected one shows
 * where the loop over secondary signatures stops, which the result alone can't show.
 */
#include "platform/SignatureCheck.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>

#include "foundation/LogTarget.h"
#include "foundation/Logger.h"
#include "foundation/TextConversion.h"
#include "tests/support/FileTestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using test::Exists;
using test::LogCapture;

std::wstring Fixture(const wchar_t* name) { return test::ExeDirectory() + L"\\" + name; }

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body; inside a helper it would leave the test running. One fixture stands for the whole set.
#define REQUIRE_SIGNED_FIXTURES()                                                      \
  if (!Exists(Fixture(L"zel_sig_maker.exe")))                                          \
  GTEST_SKIP() << "no signed fixtures: openssl or osslsigncode missing at build time"

// The real WinVerifyTrust path with files signed at build time by self-signed certificates
// (Wine accepts a self-signed root and ignores the nested-signature index).
TEST(VerifyCertificate, RealSignaturesOfTheFixtures) {
  REQUIRE_SIGNED_FIXTURES();
  const std::pair<const wchar_t*, i32> cases[] = {
      {L"zel_sig_unsigned.exe", kSignatureNotVerified},
      {L"zel_sig_maker.exe", kSignatureTrusted},
      {L"zel_sig_other.exe", kSignerNotAccepted},
      {L"zel_sig_tampered.exe", kSignatureNotVerified},
  };
  // Capturing has to start before the loop, because the log checks further down look for lines
  // written by these calls.
  LogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyCertificate(Fixture(c.first)), c.second) << WStringToUtf8(c.first);
    // The boolean form is true for kSignatureTrusted alone; an unaccepted signer and a failed
    // verification both become false.
    EXPECT_EQ(VerifyFileSignature(Fixture(c.first)), c.second == kSignatureTrusted);
  }
  // The platform's answer for an unsigned file is TRUST_E_NOSIGNATURE, with its text.
  const std::string unsignedLine =
      "VerifyCertificate: file: '" + WStringToUtf8(Fixture(L"zel_sig_unsigned.exe")) + "' Error code: ";
  // ASSERT rather than EXPECT: the next line takes element 0 of the matches, which would be out of
  // bounds if there were none.
  ASSERT_TRUE(log.Has(unsignedLine));
  EXPECT_NE(log.Matching(unsignedLine)[0].find("(0x800b0100) - "), std::string::npos) << log.Matching(unsignedLine)[0];
  EXPECT_TRUE(log.Has("Verifying primary signature... " + WStringToUtf8(Fixture(L"zel_sig_maker.exe"))));
  EXPECT_TRUE(log.Has("Found 0 secondary signatures"));
  EXPECT_TRUE(log.Has("Certificate issuer is invalid: Other Company Ltd"));
  EXPECT_TRUE(log.Has("VerifyCertificate: file: '" + WStringToUtf8(Fixture(L"zel_sig_tampered.exe")) + "' Error code: "));
}

TEST(VerifyCertificate, MissingFileDoesNotVerify) {
  test::TempDir dir;
  EXPECT_EQ(VerifyCertificate(dir.Join(L"missing.exe")), kSignatureNotVerified);
  EXPECT_FALSE(VerifyFileSignature(dir.Join(L"missing.exe")));
}

TEST(VerifyCertificate, NestedSignatureFileVerifiesItsPrimarySigner) {
  REQUIRE_SIGNED_FIXTURES();
  // Under Wine the nested signature is not seen; on Windows the other company's one rejects.
  i32 result = VerifyCertificate(Fixture(L"zel_sig_nested.exe"));
  EXPECT_TRUE(result == kSignatureTrusted || result == kSignerNotAccepted) << result;
}

// Signatures by index as a test lays them out; records the indexes asked for.
class FakeVerifier final : public SignatureVerifier {
 public:
  std::vector<SignatureIndexResult> results;
  std::vector<u32> asked;
  // The index is recorded even when it lies past the prepared results, so a loop that runs too far
  // still shows up in the asked list.
  SignatureIndexResult VerifyIndex(const std::wstring&, u32 index) override {
    asked.push_back(index);
    return index < results.size() ? results[index] : SignatureIndexResult{};
  }
};

// Leaves status and closeStatus at their defaults, which stand for a signature that verified and
// whose state closed. The cases set count on the result for index 0, from which the check learns
// how many secondary signatures to ask for.
SignatureIndexResult Signed(const wchar_t* signer, u32 count = 0) {
  SignatureIndexResult r;
  r.secondaryCount = count;
  r.hasSignerName = true;
  r.signerName = signer;
  return r;
}

SignatureIndexResult Failed(i32 status) {
  SignatureIndexResult r;
  r.status = status;
  return r;
}

TEST(VerifyCertificateWith, PrimaryAndSecondarySignatureOutcomes) {
  const std::set<std::wstring> accepted = {L"Maker"};
  SignatureIndexResult closeFails = Signed(L"Other");
  closeFails.closeStatus = 87;
  SignatureIndexResult noName = Signed(L"");
  noName.hasSignerName = false;
  struct Case {
    const char* name;
    std::vector<SignatureIndexResult> results;
    i32 expected;
    // The exact sequence of indexes, starting with 0 for the primary signature. It tells a loop
    // that stopped early from one that went on and happened to reach the same result.
    std::vector<u32> asked;
  };
  // Later entries are chosen to change the result if they were reached. With count 3 and a bad
  // digest at index 2, the signer "Other" at index 3 would turn kSignatureTrusted into
  // kSignerNotAccepted; the expected list {0, 1, 2} confirms that it isn't asked for.
  const Case cases[] = {
      {"unsigned", {Failed(static_cast<i32>(TRUST_E_NOSIGNATURE))}, kSignatureNotVerified, {0}},
      {"bad digest", {Failed(static_cast<i32>(TRUST_E_BAD_DIGEST))}, kSignatureNotVerified, {0}},
      {"maker only", {Signed(L"Maker")}, kSignatureTrusted, {0}},
      {"names compare exactly", {Signed(L"maker")}, kSignerNotAccepted, {0}},
      {"primary name unreadable", {noName}, kSignerNotAccepted, {0}},
      {"maker with a valid second signature of another company",
       {Signed(L"Maker", 1), Signed(L"Other")}, kSignerNotAccepted, {0, 1}},
      {"other company first, maker second", {Signed(L"Other", 1), Signed(L"Maker")}, kSignerNotAccepted, {0, 1}},
      {"maker twice", {Signed(L"Maker", 1), Signed(L"Maker")}, kSignatureTrusted, {0, 1}},
      {"a secondary that does not verify ends the loop",
       {Signed(L"Maker", 3), Signed(L"Maker"), Failed(static_cast<i32>(TRUST_E_BAD_DIGEST)), Signed(L"Other")},
       kSignatureTrusted, {0, 1, 2}},
      {"a rejected signer before the failing one counts",
       {Signed(L"Maker", 3), Signed(L"Other"), Failed(static_cast<i32>(TRUST_E_BAD_DIGEST)), Signed(L"Maker")},
       kSignerNotAccepted, {0, 1, 2}},
      {"a state that does not close ends the check with the result so far",
       {Signed(L"Maker", 2), closeFails, Signed(L"Other")}, kSignatureTrusted, {0, 1}},
  };
  for (const Case& c : cases) {
    // A new verifier for each case, since asked only grows.
    FakeVerifier verifier;
    verifier.results = c.results;
    EXPECT_EQ(VerifyCertificateWith(verifier, L"C:\\x.dll", accepted), c.expected) << c.name;
    EXPECT_EQ(verifier.asked, c.asked) << c.name;
  }
}

TEST(VerifyCertificateWith, LogsEachStep) {
  LogCapture log;
  FakeVerifier verifier;
  SignatureIndexResult closeFails = Signed(L"Maker");
  closeFails.closeStatus = 87;
  // Index 1 has an unaccepted signer, which is logged but doesn't end the loop. Index 2 fails to
  // close with error 87, which does, so index 3 isn't requested although the count is 3. The
  // rejection from index 1 remains the result.
  verifier.results = {Signed(L"Maker", 3), Signed(L"Other Company"), closeFails};
  EXPECT_EQ(VerifyCertificateWith(verifier, L"C:\\x.dll", {L"Maker"}), kSignerNotAccepted);
  EXPECT_TRUE(log.Has("Verifying primary signature... C:\\x.dll"));
  EXPECT_TRUE(log.Has("Found 3 secondary signatures"));
  EXPECT_TRUE(log.Has("Verify secondary signature at index 1... "));
  EXPECT_TRUE(log.Has("Certificate issuer is invalid: Other Company"));
  EXPECT_TRUE(log.Has("Verify secondary signature at index 2... "));
  EXPECT_TRUE(log.Has("ERROR | "));
  EXPECT_TRUE(log.Has("VerifyCertificate: file: 'C:\\x.dll' Error: 87"));
  EXPECT_FALSE(log.Has("Verify secondary signature at index 3"));
}

TEST(AcceptedSignerNames, ShipsTheMakersName) {
  EXPECT_EQ(AcceptedSignerNames(), std::set<std::wstring>{L"Veridane Inc."});
  // CheckSignerName answers 1 for a listed name and 0 otherwise; the comparison is case-sensitive,
  // as the next line shows.
  EXPECT_EQ(CheckSignerName(L"Veridane Inc.", AcceptedSignerNames()), 1);
  EXPECT_EQ(CheckSignerName(L"VERIDANE INC.", AcceptedSignerNames()), 0);
}

}  // namespace
}  // namespace zel
