// Tests of the library-path configuration "slp.json".
#include "core/siblings/LibraryPathConfig.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "foundation/ScopedHandle.h"
#include "foundation/ScopedLock.h"
#include "foundation/SystemHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSeam.h"
#include "tests/support/TempDir.h"

namespace zel {
namespace {

using nlohmann::json;
using test::ExeDirectory;
using test::ScopedSeam;
using test::TempDir;

std::string HostFolder() { return FilePath(ExeDirectory()).ToUtf8(); }
std::string Parent(const std::string& folder) { return GetParentPath(FilePath(folder)).ToUtf8(); }

void WriteFile(const std::wstring& path, const std::string& text) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
}

// "slp.json" in folder, mapping each key to its "ZEL".
void WriteSlp(const std::wstring& folder, const json& keys) {
  json folders = json::object();
  for (const auto& [key, zel] : keys.items()) folders[key] = {{"ZEL", zel}};
  WriteFile(folder + L"\\slp.json", json({{"ProductLibraryPath", folders}}).dump());
}

class LibraryPathConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConfigDirectory(FilePath(temp_.path())); }
  TempDir temp_;
};

TEST_F(LibraryPathConfigTest, TheHostFolderItselfBeforeItsParents) {
  WriteSlp(temp_.path(), {{Parent(HostFolder()), "parent"}, {HostFolder(), "exact"}});
  EXPECT_EQ(FilePath(L"exact"), GetLibraryPath());
  EXPECT_EQ(FilePath(HostFolder()), GetLibraryPathKey());
}

TEST_F(LibraryPathConfigTest, OfTheParentKeysTheFirstInTextOrderIsTaken) {
  const std::string parent = Parent(HostFolder());
  const std::string grandParent = Parent(parent);
  // Not a whole-component prefix of the host folder, and an unrelated folder.
  const std::string partial = HostFolder().substr(0, HostFolder().size() - 1);
  WriteSlp(temp_.path(), {{parent, "parent"}, {grandParent, "grand"}, {partial, "partial"}, {"C:\\elsewhere", "x"}});
  EXPECT_EQ(FilePath(L"grand"), GetLibraryPath());
  EXPECT_EQ(FilePath(grandParent), GetLibraryPathKey());
}

TEST_F(LibraryPathConfigTest, WithoutAMatchingKeyOrFileThePathIsEmpty) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"no matching key", R"({"ProductLibraryPath": {"C:\\elsewhere": {"ZEL": "x"}}})"},
      {"no ProductLibraryPath", R"({"Other": {}})"},
      {"not JSON", "{ProductLibraryPath"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    if (c.text) WriteFile(folder.path() + L"\\slp.json", c.text);
    SetConfigDirectory(FilePath(folder.path()));
    EXPECT_TRUE(GetLibraryPath().IsEmpty());
    EXPECT_TRUE(GetLibraryPathKey().IsEmpty());
  }
}

TEST_F(LibraryPathConfigTest, AMissingFileIsLookedForAgainAtTheNextRead) {
  EXPECT_TRUE(GetLibraryPath().IsEmpty());
  WriteSlp(temp_.path(), {{HostFolder(), "later"}});
  EXPECT_EQ(FilePath(L"later"), GetLibraryPath());
}

TEST_F(LibraryPathConfigTest, AParsedFileIsReadAgainOnlyAfterTheFolderChanges) {
  WriteSlp(temp_.path(), {{HostFolder(), "first"}});
  EXPECT_EQ(FilePath(L"first"), GetLibraryPath());
  WriteSlp(temp_.path(), {{HostFolder(), "second"}});
  // The same folder, written differently, is no change.
  SetConfigDirectory(FilePath(temp_.path() + L"\\."));
  EXPECT_EQ(FilePath(L"first"), GetLibraryPath());

  TempDir other;
  WriteSlp(other.path(), {{HostFolder(), "other"}});
  SetConfigDirectory(FilePath(other.path()));
  EXPECT_EQ(FilePath(L"other"), GetLibraryPath());
  SetConfigDirectory(FilePath(temp_.path()));
  EXPECT_EQ(FilePath(L"second"), GetLibraryPath());
}

TEST_F(LibraryPathConfigTest, AFileWithoutTheMapStaysReadUntilTheFolderChanges) {
  WriteFile(temp_.path() + L"\\slp.json", "{}");
  EXPECT_TRUE(GetLibraryPath().IsEmpty());
  WriteSlp(temp_.path(), {{HostFolder(), "later"}});
  EXPECT_TRUE(GetLibraryPath().IsEmpty());
  SetConfigDirectory(FilePath());
  SetConfigDirectory(FilePath(temp_.path()));
  EXPECT_EQ(FilePath(L"later"), GetLibraryPath());
}

// The path of an earlier folder's file does not outlive a change to a folder without one.
TEST_F(LibraryPathConfigTest, AFolderWithoutAFileLeavesNoPathOfTheEarlierOne) {
  WriteSlp(temp_.path(), {{HostFolder(), "old"}});
  EXPECT_EQ(FilePath(L"old"), GetLibraryPath());
  TempDir empty;
  SetConfigDirectory(FilePath(empty.path()));
  EXPECT_TRUE(GetLibraryPath().IsEmpty());
  EXPECT_TRUE(GetLibraryPathKey().IsEmpty());
}

std::vector<u8> Descriptor(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &raw, &size)) {
    ADD_FAILURE() << "SDDL not accepted, error " << GetLastError();
    return {};
  }
  ScopedLocalMemory owned(raw);
  const u8* bytes = static_cast<const u8*>(raw);
  return std::vector<u8>(bytes, bytes + size);
}

// Owned by the administrators, with no access list at all.
std::vector<u8> NullListDescriptor() {
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(admins);
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &sidSize);
  SetSecurityDescriptorOwner(&absolute, admins, FALSE);
  SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE);
  DWORD size = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<u8> bytes(size);
  if (!MakeSelfRelativeSD(&absolute, bytes.data(), &size)) ADD_FAILURE() << "MakeSelfRelativeSD " << GetLastError();
  return bytes;
}

TEST(LibraryPathConfigTrust, OnlyAdministratorsMayOwnOrChangeTheFile) {
  struct Case {
    const wchar_t* sddl;
    bool trusted;
  };
  const Case cases[] = {
      {L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)", true},
      // The DELETE grant of the machine-wide folder is no way to change the file in place.
      {L"O:BAD:(A;;FA;;;BA)(A;;0x10000;;;AU)", true},
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;SY)", true},
      {L"O:BAD:(A;OICIIO;FA;;;WD)(A;;FA;;;BA)", true},  // inherit-only: not this file's
      {L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", true},
      {L"O:BAD:", true},                                // nobody may do anything
      {L"O:BUD:(A;;FA;;;BA)", false},                   // owned by the users group
      {L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;BA)", false},  // owned by a user
      {L"O:BAD:(A;;FA;;;BA)(A;;FW;;;BU)", false},
      {L"O:BAD:(A;;FA;;;BA)(A;;0x4;;;AU)", false},      // append
      {L"O:BAD:(A;;0x40000;;;WD)", false},              // WRITE_DAC
      {L"O:BAD:(A;;0x80000;;;WD)", false},              // WRITE_OWNER
      {L"O:BAD:(A;;GW;;;BU)", false},
      {L"O:BAD:(A;;GA;;;BU)", false},
      {L"D:(A;;FA;;;BA)", false},                       // no owner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FilePath(c.sddl).ToUtf8());
    EXPECT_EQ(c.trusted, LibraryPathConfig::IsDescriptorWritableOnlyByAdministrators(Descriptor(c.sddl)));
  }
  EXPECT_FALSE(LibraryPathConfig::IsDescriptorWritableOnlyByAdministrators(NullListDescriptor()))
      << "no list: everyone may do everything";
  EXPECT_FALSE(LibraryPathConfig::IsDescriptorWritableOnlyByAdministrators({}));
  EXPECT_FALSE(LibraryPathConfig::IsDescriptorWritableOnlyByAdministrators(std::vector<u8>(64, 0xAB)));
}

// The platform's owner and list of a file are read; what they say is Wine's, not Windows'.
TEST(LibraryPathConfigTrust, ThePlatformReaderGivesTheFilesOwnerAndList) {
  TempDir temp;
  WriteFile(temp.Join(L"slp.json"), "{}");
  std::vector<u8> bytes;
  ASSERT_TRUE(LibraryPathConfig::ReadFileSecurity(FilePath(temp.Join(L"slp.json")), bytes));
  ASSERT_TRUE(IsValidSecurityDescriptor(bytes.data()));
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(bytes.data(), &owner, &defaulted));
  EXPECT_TRUE(owner && IsValidSid(owner));

  test::LogCapture log;
  EXPECT_FALSE(LibraryPathConfig::ReadFileSecurity(FilePath(temp.Join(L"missing.json")), bytes));
  std::vector<std::string> lines = log.Matching("LibraryPathConfig::ReadFileSecurity: GetNamedSecurityInfoW failed");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("Error code: 2 ")) << lines[0];
}

std::vector<u8>& ReaderAnswer() {
  static std::vector<u8> answer;
  return answer;
}
bool FakeReader(const FilePath&, std::vector<u8>& descriptor) {
  descriptor = ReaderAnswer();
  return !descriptor.empty();
}

// Machine-wide, a file that a user could have written does not steer what is loaded.
TEST_F(LibraryPathConfigTest, MachineWideAFileAUserCouldWriteIsIgnored) {
  ScopedSeam<FileSecurityApi> reader(&SetFileSecurityApiForTesting, {&FakeReader});
  SetServiceAccountOverrideForTesting(1);
  WriteSlp(temp_.path(), {{HostFolder(), "steered"}});
  struct Case {
    const wchar_t* sddl;  // null: the descriptor cannot be read
    bool read;
  };
  const Case cases[] = {{L"O:BAD:(A;;FA;;;BA)(A;;FW;;;BU)", false}, {nullptr, false}, {L"O:SYD:(A;;FA;;;SY)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sddl ? FilePath(c.sddl).ToUtf8() : "unreadable");
    ReaderAnswer() = c.sddl ? Descriptor(c.sddl) : std::vector<u8>();
    SetConfigDirectory(FilePath());
    SetConfigDirectory(FilePath(temp_.path()));
    test::LogCapture log;
    EXPECT_EQ(c.read ? FilePath(L"steered") : FilePath(), GetLibraryPath());
    EXPECT_EQ(!c.read, log.Has("LibraryPathConfig::LoadSlpFile: " + FilePath(temp_.Join(L"slp.json")).ToUtf8() +
                                   " is ignored: accounts other than administrators may write it"));
  }
  SetServiceAccountOverrideForTesting(-1);
  // Outside machine-wide mode the owner does not matter.
  ReaderAnswer() = Descriptor(L"O:BUD:(A;;FA;;;BU)");
  SetConfigDirectory(FilePath());
  SetConfigDirectory(FilePath(temp_.path()));
  EXPECT_EQ(FilePath(L"steered"), GetLibraryPath());
}

}  // namespace
}  // namespace zel
