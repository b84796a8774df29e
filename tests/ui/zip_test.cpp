// The skin archive: stored and deflated members, name matching, and damaged archives that must
// fail cleanly without reading past the buffer or inflating without bound.
#include <gtest/gtest.h>

#include "uitestutil.h"

using namespace qel::DuiLib;
using Status = CZipArchive::Status;

namespace {

TEST(ZipArchive, ReadsStoredAndDeflatedMembersByEitherSlashAndCase) {
  const std::string bytes = uitest::ReadFixture(L"stored.zip");
  ASSERT_FALSE(bytes.empty());
  CZipArchive zip;
  ASSERT_TRUE(zip.Open(bytes.data(), bytes.size()));
  std::string out;
  EXPECT_EQ(zip.Read(L"Dir/Stored.txt", out), Status::Ok);
  EXPECT_EQ(out, "stored text");
  EXPECT_EQ(zip.Read(L"Dir\\Stored.txt", out), Status::Ok);
  EXPECT_EQ(zip.Read(L"dir/STORED.TXT", out), Status::Ok);
  EXPECT_EQ(zip.Read(L"Dir/Missing.txt", out), Status::Missing);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(zip.Contains(L"Dir"));

  const std::string skin = uitest::ReadFixture(L"uiskin.zip");
  ASSERT_TRUE(zip.Open(skin.data(), skin.size()));
  EXPECT_EQ(zip.Read(L"Layout\\Test.xml", out), Status::Ok);
  EXPECT_NE(out.find("<Window"), std::string::npos);
  EXPECT_TRUE(zip.Contains(L"Image\\CheckLicence@125.png"));
}

TEST(ZipArchive, DamagedArchivesFailCleanly) {
  struct Case {
    const wchar_t* file;
    bool opens;
    const wchar_t* member;
    Status status;
  };
  const Case cases[] = {
      {L"good.zip", true, L"a.txt", Status::Ok},
      {L"bad_truncated.zip", false, nullptr, Status::Ok},
      {L"bad_directory.zip", false, nullptr, Status::Ok},
      {L"notzip.bin", false, nullptr, Status::Ok},
      {L"bad_crc.zip", true, L"a.txt", Status::Corrupt},
      {L"bad_size.zip", true, L"a.txt", Status::Corrupt},
      {L"bad_inflates_larger.zip", true, L"a.txt", Status::Corrupt},
      {L"bad_local_offset.zip", true, L"a.txt", Status::Corrupt},
      {L"bad_packed_size.zip", true, L"a.txt", Status::Corrupt},
      // A member declaring 4 GB, and a real 100 MB bomb: refused before inflating.
      {L"bad_bomb.zip", true, L"a.txt", Status::TooLarge},
      {L"bad_realbomb.zip", true, L"zeros.bin", Status::TooLarge},
      // Names leaving the archive's tree are not members at all.
      {L"bad_dotdot.zip", true, L"../evil.txt", Status::Missing},
      {L"bad_dotdot.zip", true, L"Dir/../../evil2.txt", Status::Missing},
      {L"bad_dotdot.zip", true, L"ok.txt", Status::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
    const std::string bytes = uitest::ReadFixture(c.file);
    ASSERT_FALSE(bytes.empty());
    // A private copy of exactly the file's size: a read past the end would touch other memory.
    std::string exact(bytes);
    CZipArchive zip;
    EXPECT_EQ(zip.Open(exact.data(), exact.size()), c.opens);
    if (!c.opens || !c.member) continue;
    std::string out;
    EXPECT_EQ(zip.Read(c.member, out), c.status);
    if (c.status != Status::Ok) {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(ZipArchive, RefusesPasswordsAndEmptyBuffers) {
  const std::string bytes = uitest::ReadFixture(L"good.zip");
  CZipArchive zip;
  EXPECT_FALSE(zip.Open(bytes.data(), bytes.size(), L"secret"));
  EXPECT_FALSE(zip.Open(nullptr, 0));
  EXPECT_FALSE(zip.Open(bytes.data(), 10));
  EXPECT_FALSE(zip.IsOpen());
  // Every prefix of a good archive either fails to open or reads correctly or fails cleanly.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::string prefix = bytes.substr(0, n);
    if (!zip.Open(prefix.data(), prefix.size())) continue;
    std::string out;
    const Status status = zip.Read(L"a.txt", out);
    EXPECT_TRUE(status == Status::Ok || status == Status::Corrupt || status == Status::Missing) << n;
  }
}

TEST(ZipArchive, SkinArchiveForTheFramework) {
  const std::string bytes = uitest::ReadFixture(L"notzip.bin");
  EXPECT_FALSE(CPaintManagerUI::SetResourceZip(bytes.data(), bytes.size()));
  EXPECT_EQ(CPaintManagerUI::GetResourceZip(), nullptr);
  ASSERT_TRUE(uitest::UseSkin(L"uiskin.zip"));
  std::string out;
  EXPECT_TRUE(CPaintManagerUI::ReadSkinFile(L"font.xml", out));
  EXPECT_FALSE(CPaintManagerUI::ReadSkinFile(L"nothing.xml", out));
}

}  // namespace
