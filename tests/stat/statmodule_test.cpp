// The statistics module in a program of its own (statmoduleprobe.exe, version 5.6.7.8), run from a
// folder that holds the genuine library, none, or a planted one; the collector receives the reports.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/scoped.h"
#include "collectorclient.h"
#include "testutil.h"

namespace {

using qeltest::CollectorLog;
using qeltest::CollectorPorts;
using qeltest::JsonMember;

const wchar_t* kTestKeyRoot = L"Software\\QELTest\\StatModule";

enum class LibraryKind { Genuine, Absent, Planted, PlantedSender };

class ProbeFolder {
 public:
  explicit ProbeFolder(LibraryKind kind) : folder_(L"statprobe") {
    Copy(L"tests/stat/statmoduleprobe.exe", L"statmoduleprobe.exe");
    if (kind == LibraryKind::Genuine) {
      Copy(L"product/pemostat/pemostat.dll", L"pemostat.dll");
      Copy(L"product/pemostat/udp_pemo.dll", L"udp_pemo.dll");
    } else if (kind == LibraryKind::Planted) {
      Copy(L"tests/stat/planted_pemostat.dll", L"pemostat.dll");
      Copy(L"product/pemostat/udp_pemo.dll", L"udp_pemo.dll");
    } else if (kind == LibraryKind::PlantedSender) {
      Copy(L"product/pemostat/pemostat.dll", L"pemostat.dll");
      Copy(L"tests/stat/planted_pemostat.dll", L"udp_pemo.dll");
    }
  }
  // Runs the probe; returns its standard output.
  std::string Run(const std::wstring& keyName, const std::wstring& arguments) const {
    CollectorPorts ports;
    EXPECT_TRUE(qeltest::ReadCollectorPorts(ports));
    const std::wstring dispatch = L"127.0.0.1:" + std::to_wstring(ports.dispatchUdp);
    std::string output;
    const int code = qeltest::RunProcess(qeltest::Quote(folder_ / L"statmoduleprobe.exe") + L" " +
                                             qeltest::Quote(std::wstring(kTestKeyRoot) + L"\\" + keyName) + L" " +
                                             dispatch + L" " + arguments,
                                         60000, &output);
    EXPECT_EQ(code, 0) << output;
    return output;
  }
  std::wstring operator/(const std::wstring& name) const { return folder_ / name; }

 private:
  void Copy(const std::wstring& from, const std::wstring& to) {
    ASSERT_TRUE(CopyFileW(qeltest::BuildPath(from).c_str(), (folder_ / to).c_str(), FALSE)) << GetLastError();
  }
  qeltest::TempFolder folder_;
};

// Sets (or with no data, removes) UnionId under the test key of one case.
void SetUnionId(const std::wstring& keyName, DWORD type, const std::vector<BYTE>& data) {
  const std::wstring path = std::wstring(kTestKeyRoot) + L"\\" + keyName;
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
  if (data.empty()) return;
  qel::UniqueRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), L"UnionId", 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

std::vector<BYTE> Dword(DWORD value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}

bool IsAction(const std::string& line) {
  return JsonMember(line, "transport") == "udp" && JsonMember(line, "kind") == "action";
}

// The union id the library receives, the version from the program's own version resource, and the
// two option reports in the order posted.
TEST(StatModule, UnionIdVersionAndOptionReportsReachTheCollectorInOrder) {
  struct Case {
    const wchar_t* key;
    DWORD type;
    std::vector<BYTE> data;
    const char* expected;
    const wchar_t* actions;
    const char* expectedActions[2];
  } cases[] = {
      {L"none", REG_DWORD, {}, "4003", L"25103 25105", {"[25103]", "[25105]"}},
      {L"below", REG_DWORD, Dword(57), "4003", L"25104 25106", {"[25104]", "[25106]"}},
      {L"smallest", REG_DWORD, Dword(100), "100", L"25103 25106", {"[25103]", "[25106]"}},
      {L"binary", REG_BINARY, Dword(4400), "4400", L"25104 25105", {"[25104]", "[25105]"}},
  };
  ProbeFolder folder(LibraryKind::Genuine);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << c.expected);
    SetUnionId(c.key, c.type, c.data);
    CollectorLog log;
    const std::string output = folder.Run(c.key, std::wstring(L"run ") + c.actions);
    EXPECT_NE(output.find("loaded=1"), std::string::npos) << output;
    EXPECT_NE(output.find("init=1"), std::string::npos) << output;
    const auto lines = log.WaitFor(2, IsAction);
    ASSERT_EQ(lines.size(), 2u) << output;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(JsonMember(lines[i], "actions"), c.expectedActions[i]) << lines[i];
      EXPECT_EQ(JsonMember(lines[i], "union_id"), c.expected) << lines[i];
      EXPECT_EQ(JsonMember(lines[i], "app_id"), "111") << lines[i];
      EXPECT_EQ(JsonMember(lines[i], "version"), "5.6.7.8") << lines[i];
    }
    const auto offline = log.WaitFor(1, [](const std::string& l) { return JsonMember(l, "kind") == "offline"; });
    EXPECT_EQ(offline.size(), 1u) << "Uninit reports the end of the session";
    SetUnionId(c.key, 0, {});
  }
}

TEST(StatModule, UninitRightAfterAPostWhoseReportHasNotStartedDropsIt) {
  ProbeFolder folder(LibraryKind::Genuine);
  CollectorLog log;
  const std::string output = folder.Run(L"drop", L"drop 25104");
  EXPECT_NE(output.find("done"), std::string::npos) << output;
  // The session's end arrives; the dropped report never does.
  const auto offline = log.WaitFor(1, [](const std::string& l) { return JsonMember(l, "kind") == "offline"; });
  ASSERT_EQ(offline.size(), 1u);
  Sleep(200);
  for (const std::string& line : log.NewLines()) EXPECT_FALSE(IsAction(line)) << line;
}

// Without the genuine library the module is inert: Init is false, the reports still run and skip
// their library call, Uninit returns. A planted library under the same name is never loaded.
TEST(StatModule, AnAbsentOrPlantedLibraryLeavesTheModuleInert) {
  for (LibraryKind kind : {LibraryKind::Absent, LibraryKind::Planted}) {
    ProbeFolder folder(kind);
    CollectorLog log;
    const std::string output = folder.Run(L"inert", L"run 25103 25105");
    EXPECT_NE(output.find("init=0"), std::string::npos) << output;
    EXPECT_NE(output.find("loaded=0"), std::string::npos) << output;
    EXPECT_NE(output.find("done"), std::string::npos) << output;
    EXPECT_FALSE(qeltest::FileExists(folder / L"planted-was-loaded.txt")) << "the planted library was loaded";
    Sleep(200);
    EXPECT_TRUE(log.NewLines().empty());
    if (kind == LibraryKind::Planted) {
      // The marker does appear when the planted file is loaded at all.
      qel::UniqueModule loaded(LoadLibraryW((folder / L"pemostat.dll").c_str()));
      EXPECT_TRUE(loaded);
      EXPECT_TRUE(qeltest::FileExists(folder / L"planted-was-loaded.txt"));
    }
  }
}

// pemostat.dll loads its datagram sender from its own folder under the same rule: a planted
// udp_pemo.dll beside the genuine library is never loaded, and nothing is sent.
TEST(StatModule, APlantedSenderBesideTheGenuineLibraryIsNeverLoaded) {
  ProbeFolder folder(LibraryKind::PlantedSender);
  CollectorLog log;
  const std::string output = folder.Run(L"sender", L"run 25103 25105");
  EXPECT_NE(output.find("loaded=1"), std::string::npos) << output;
  EXPECT_NE(output.find("done"), std::string::npos) << output;
  EXPECT_FALSE(qeltest::FileExists(folder / L"planted-was-loaded.txt")) << "the planted sender was loaded";
  Sleep(200);
  EXPECT_TRUE(log.NewLines().empty());
}

// The same genuine library with one byte changed is not the build's copy either.
TEST(StatModule, AGenuineLibraryWithOneByteChangedIsNotLoaded) {
  ProbeFolder folder(LibraryKind::Genuine);
  std::string bytes = qeltest::ReadFileBytes(folder / L"pemostat.dll");
  ASSERT_GT(bytes.size(), 1000u);
  bytes[bytes.size() - 1] ^= 0x01;
  ASSERT_TRUE(qeltest::WriteFileBytes(folder / L"pemostat.dll", bytes));
  const std::string output = folder.Run(L"changed", L"run 25103");
  EXPECT_NE(output.find("loaded=0"), std::string::npos) << output;
}

}  // namespace
