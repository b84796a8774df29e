// QMZaVo.exe driven through its window: hidden start, message 3023, items added, ticked, moved
// and deleted, the list back after a restart, damaged and unwritable list files, one instance.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "appwindow.h"
#include "base/scoped.h"
#include "msgboxanswer.h"
#include "testutil.h"

namespace qeltest {
namespace {

constexpr char kHeader[] = "QMZaVo to-do list 1\r\n";

// Runs QMZaVo.exe with %LOCALAPPDATA% pointing into a test folder.
class App {
 public:
  App(const std::wstring& localAppData, const std::wstring& arguments) {
    const qeltest::ScopedEnv dataFolder(L"LOCALAPPDATA", localAppData);
    std::wstring line = Quote(BuildPath(L"product/app/QMZaVo.exe")) + L" " + arguments;
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      process_.reset(pi.hProcess);
      CloseHandle(pi.hThread);
      pid_ = pi.dwProcessId;
    }
  }
  ~App() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 1);
  }
  bool Started() const { return static_cast<bool>(process_); }
  DWORD Pid() const { return pid_; }

  // The application's main window (found by its class and name, owned by our process) once the
  // application waits for input: the window is findable while it is still being created.
  HWND Window(DWORD timeoutMs = 20000) {
    if (WaitForInputIdle(process_.get(), timeoutMs) != 0) return nullptr;
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
      HWND hwnd = nullptr;
      while ((hwnd = FindWindowExW(nullptr, hwnd, qel::kAppWindowClass, qel::kAppWindowName)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == pid_) return hwnd;
      }
      if (WaitForSingleObject(process_.get(), 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
  }
  // Exit code, or -1 when still running after the timeout.
  long WaitExit(DWORD timeoutMs = 20000) {
    if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<long>(code);
  }

 private:
  qel::UniqueHandle process_;
  DWORD pid_ = 0;
};

LRESULT SaveNow(HWND hwnd) {
  DWORD_PTR result = 99;
  if (!SendMessageTimeoutW(hwnd, qel::kMsgSaveNow, 0, 0, SMTO_ABORTIFHUNG, 10000, &result)) return -1;
  return static_cast<LRESULT>(result);
}

void Type(HWND hwnd, const wchar_t* text) {
  HWND input = GetDlgItem(hwnd, qel::kIdInput);
  ASSERT_NE(input, nullptr);
  SendMessageW(input, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  SendMessageW(input, WM_KEYDOWN, VK_RETURN, 0);
}

void Click(HWND hwnd, int id) { SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

void Select(HWND hwnd, int index) { SendDlgItemMessageW(hwnd, qel::kIdList, LB_SETCURSEL, index, 0); }

LRESULT ItemCount(HWND hwnd) { return SendDlgItemMessageW(hwnd, qel::kIdList, LB_GETCOUNT, 0, 0); }

// The window can be found while it is still being created and shown: checks on its state wait
// (a few seconds at most) for the state to settle.
template <typename Check>
bool Eventually(Check check) {
  for (int i = 0; i < 200; ++i) {
    if (check()) return true;
    Sleep(25);
  }
  return check();
}

bool BecomesVisible(HWND hwnd) { return Eventually([&] { return IsWindowVisible(hwnd) != FALSE; }); }

// The status line once it says something ("" when it stays empty).
std::wstring StatusText(HWND hwnd) {
  wchar_t text[2048] = {};
  Eventually([&] {
    return SendDlgItemMessageW(hwnd, qel::kIdStatus, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text)) > 0;
  });
  return text;
}

std::vector<std::wstring> BrokenCopies(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  qel::UniqueFindHandle find(FindFirstFileW((folder + L"\\todos.broken-*").c_str(), &found));
  if (find) {
    do names.push_back(folder + L"\\" + found.cFileName);
    while (FindNextFileW(find.get(), &found));
  }
  return names;
}

class AppTest : public ::testing::Test {
 protected:
  TempFolder root_{L"qmzavo"};
  std::wstring DataFolder() const { return root_ / L"Corvalt\\QMZaVo"; }
  std::wstring ListFile() const { return DataFolder() + L"\\todos.txt"; }
};

TEST_F(AppTest, StartupSystemStartsHiddenAndSavesOnRequest) {
  App app(root_.Path(), L"/startup system");
  ASSERT_TRUE(app.Started());
  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(SaveNow(hwnd), 1);
  EXPECT_EQ(ReadFileBytes(ListFile()), kHeader);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0);
}

TEST_F(AppTest, EditedListComesBackAfterRestart) {
  const std::string expected = std::string(kHeader) + "[ ] write the report\r\n[x] 买牛奶\r\n";
  {
    App app(root_.Path(), L"/menu");
    HWND hwnd = app.Window();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(BecomesVisible(hwnd));
    Type(hwnd, L"买牛奶");
    Type(hwnd, L"  write the report  ");
    Type(hwnd, L"   ");  // nothing to add
    Type(hwnd, L"third");
    EXPECT_EQ(ItemCount(hwnd), 3);
    Select(hwnd, 2);
    Click(hwnd, qel::kIdDelete);
    Select(hwnd, 1);
    Click(hwnd, qel::kIdUp);
    Select(hwnd, 1);
    Click(hwnd, qel::kIdDone);
    Select(hwnd, 0);
    Click(hwnd, qel::kIdUp);  // already first: nothing moves
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(app.WaitExit(), 0);
  }
  EXPECT_EQ(ReadFileBytes(ListFile()), expected);
  EXPECT_FALSE(FileExists(ListFile() + L".tmp"));
  App again(root_.Path(), L"/startup system");
  HWND hwnd = again.Window();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(Eventually([&] { return ItemCount(hwnd) == 2; }));
  EXPECT_EQ(SaveNow(hwnd), 1);
  EXPECT_EQ(ReadFileBytes(ListFile()), expected);
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(again.WaitExit(), 0);
}

TEST_F(AppTest, DamagedListOpensEmptyWithTheFileKeptAside) {
  const struct {
    const wchar_t* name;
    std::string bytes;
    LONGLONG sparseSize;  // when not 0: a file of this size with the bytes at its start
  } cases[] = {
      {L"invalid UTF-8", std::string(kHeader) + "[ ] \xC0\xAF\r\n", 0},
      {L"not a list", "<html>hello</html>", 0},
      {L"50 MB", std::string(kHeader) + "[ ] big\r\n", 50LL * 1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataFolder());
    ASSERT_TRUE(CreateDirectoryW((root_ / L"Corvalt").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(DataFolder().c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(ListFile(), c.bytes));
    if (c.sparseSize) {
      qel::UniqueHandle file(CreateFileW(ListFile().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      LARGE_INTEGER size;
      size.QuadPart = c.sparseSize;
      ASSERT_TRUE(SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()));
    }
    App app(root_.Path(), L"/startup system");
    HWND hwnd = app.Window();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(StatusText(hwnd).rfind(L"待办列表文件已损坏", 0), 0u);
    EXPECT_EQ(ItemCount(hwnd), 0);
    EXPECT_EQ(SaveNow(hwnd), 1);
    EXPECT_EQ(ReadFileBytes(ListFile()), kHeader);
    const std::vector<std::wstring> copies = BrokenCopies(DataFolder());
    ASSERT_EQ(copies.size(), 1u);
    const std::string kept = ReadFileBytes(copies[0]);
    if (c.sparseSize) {
      EXPECT_EQ(static_cast<LONGLONG>(kept.size()), c.sparseSize);
      EXPECT_EQ(kept.substr(0, c.bytes.size()), c.bytes);
    } else {
      EXPECT_EQ(kept, c.bytes);
    }
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(app.WaitExit(), 0);
  }
}

TEST_F(AppTest, UnwritableDataFolderIsReportedAndTheAppRunsOn) {
  // A file where the folder "Corvalt" should be: the data folder cannot be created.
  ASSERT_TRUE(WriteFileBytes(root_ / L"Corvalt", "not a folder"));
  App app(root_.Path(), L"/menu");
  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(BecomesVisible(hwnd));
  Type(hwnd, L"kept in memory");
  EXPECT_EQ(ItemCount(hwnd), 1);
  EXPECT_EQ(StatusText(hwnd).rfind(L"无法保存待办列表", 0), 0u);
  EXPECT_EQ(SaveNow(hwnd), 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(ReadFileBytes(root_ / L"Corvalt"), "not a folder");
  // Closing asks before the unsaved list is dropped: "No" keeps the window, "Yes" closes it.
  for (int answer : {IDNO, IDYES}) {
    MessageBoxAnswerer box;
    box.Start(app.Pid(), answer, 20000);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    const SeenBox& seen = box.Wait();
    ASSERT_TRUE(seen.found);
    EXPECT_NE(seen.text.find(L"无法保存待办列表"), std::wstring::npos);
    if (answer == IDNO) {
      EXPECT_EQ(app.WaitExit(500), -1);
      EXPECT_EQ(ItemCount(hwnd), 1);
    }
  }
  EXPECT_EQ(app.WaitExit(), 0);
}

TEST_F(AppTest, SecondStartBringsTheFirstForward) {
  App first(root_.Path(), L"/startup system");
  HWND hwnd = first.Window();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_FALSE(IsWindowVisible(hwnd));
  App second(root_.Path(), L"/menu");
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_TRUE(BecomesVisible(hwnd));
  EXPECT_EQ(FindWindowExW(nullptr, hwnd, qel::kAppWindowClass, qel::kAppWindowName), nullptr) << "one window only";
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.WaitExit(), 0);
}

}  // namespace
}  // namespace qeltest
