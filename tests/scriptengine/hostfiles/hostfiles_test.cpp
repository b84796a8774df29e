// File host functions seen from outside the script: traces, the locked-file box, the per-file
// callback, the current directory, folder links, protected folders and deletion at restart.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cwctype>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/strconv.h"
#include "filelocker.h"
#include "msgboxanswer.h"
#include "base/fileops.h"
#include "luarun.h"
#include "testutil.h"

namespace {

using qeltest::LuaString;
using qeltest::RunLua;
using qeltest::Traced;
using qeltest::FileExists;
using qeltest::TempFolder;

// Wide paths are turned into UTF-8 so that they can be compared with the trace lines and streamed
// into gtest failure messages.
std::string U8(const std::wstring& text) { return qel::WideToUtf8(text); }

// A failed ASSERT in a void helper returns only from the helper, so the calling test keeps running
// and reports the path that could not be made.
void MakeFolder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << U8(path); }
// The content defaults to one byte because most tests only need the file to exist.
void MakeFile(const std::wstring& path, const std::string& text = "x") {
  ASSERT_TRUE(qeltest::WriteFileBytes(path, text)) << U8(path);
}

// ---------------------------------------------------------------- traces

TEST(FileTraces, CreateCopyMoveAndRenameTraceWhatTheyDid) {
  TempFolder temp(L"hf_traces");
  // None of the three levels exists yet, so the first call must build the missing parents. The
  // second call on the same path checks that an existing folder returns true again.
  const std::wstring deep = temp / L"new\\a\\b";
  const std::wstring source = temp / L"source.txt";
  MakeFile(source);
  // Each assert stops the script when a return value differs, so a completed run means every call
  // answered as listed.
  auto run = RunLua(
      "assert(Lua_CreateDirectory(" + LuaString(deep) + ") == true)\n"
      "Lua_Logout('MARK existing')\n"
      "assert(Lua_CreateDirectory(" + LuaString(deep) + ") == true)\n"
      "Lua_Logout('MARK copies')\n"
      "assert(Lua_CopyFile(" + LuaString(temp / L"missing.txt") + ", " + LuaString(temp / L"t1.txt") + ") == false)\n"
      "assert(Lua_CopyFile(" + LuaString(source) + ", " + LuaString(temp / L"copy.txt") + ") == true)\n"
      "assert(Lua_CopyFile(" + LuaString(source) + ", '') == false)\n"
      "assert(Lua_MoveFile(" + LuaString(temp / L"copy.txt") + ", " + LuaString(temp / L"moved.txt") + ") == true)\n"
      "assert(Lua_MoveFile(" + LuaString(temp / L"gone.txt") + ", " + LuaString(temp / L"t2.txt") + ") == false)\n"
      "assert(Lua_RenameFile(" + LuaString(temp / L"moved.txt") + ", " + LuaString(temp / L"renamed.txt") + ") == true)\n"
      "assert(Lua_RenameFile(" + LuaString(temp / L"renamed.txt") + ", " + LuaString(temp / L"no\\such\\folder.txt") + ") == false)\n"
      "assert(Lua_RenameFile(" + LuaString(temp / L"gone.txt") + ", " + LuaString(temp / L"t3.txt") + ") == false)\n");
  // ASSERT rather than EXPECT: the trace checks below mean nothing if the script stopped early.
  ASSERT_TRUE(run.completed) << run.Joined();
  const std::string d = U8(deep), s = U8(source), t = U8(temp.Path());
  EXPECT_TRUE(Traced(run, "Create Directory " + d + "!")) << run.Joined();
  // An existing folder is not traced again.
  EXPECT_EQ(qeltest::TraceIndex(run, "Create Directory " + d + "!"), qeltest::TraceIndex(run, "MARK existing") - 1);
  // The two markers sit on adjacent trace lines, which proves the second CreateDirectory on the
  // existing folder wrote nothing at all.
  EXPECT_EQ(qeltest::TraceIndex(run, "MARK existing") + 1, qeltest::TraceIndex(run, "MARK copies")) << run.Joined();
  // The empty destination leaves two spaces in "to  failed!", and the successful copy line keeps a
  // space before "!". Each line must appear as written.
  for (const std::string& line : std::vector<std::string>{
           "Fun:Lua_CopyFile, Description:" + t + "\\missing.txt it's not exists!",
           "Copy " + s + " to " + t + "\\copy.txt !",
           "Copy " + s + " to  failed!",
           "SHFileOperation error code : 0x7c",
           "Move " + t + "\\copy.txt to " + t + "\\moved.txt !",
           "Fun:Lua_MoveFile, Description:" + t + "\\gone.txt it's not exists!",
           "MoveFile " + t + "\\moved.txt to " + t + "\\renamed.txt !",
           "MoveFile " + t + "\\renamed.txt to " + t + "\\no\\such\\folder.txt failed!",
           "Fun:Lua_RenameFile, Description:" + t + "\\gone.txt it's not exists!",
       }) {
    // Each expected line is reported on its own, together with the whole trace, so one missing
    // line does not hide the others.
    EXPECT_TRUE(Traced(run, line)) << line << "\n" << run.Joined();
  }
  // Line ends are exactly where the formats put them.
  EXPECT_TRUE(run.Sent("xm Create Directory " + d + "!\r\n"));
  // run.Sent checks what was sent, with the "xm " prefix and the CRLF included, so a line end
  // added or dropped by a format shows up here.
  EXPECT_TRUE(run.Sent("xm SHFileOperation error code : 0x7c\r\n"));
  EXPECT_TRUE(run.Sent("xm Fun:Lua_CopyFile, Description:" + t + "\\missing.txt it's not exists!\r\n"));
  // These two checks stop before the line end, so only the start of what was sent is pinned.
  EXPECT_TRUE(run.Sent("xm Copy " + s + " to " + t + "\\copy.txt !"));
  EXPECT_TRUE(run.Sent("xm MoveFile " + t + "\\moved.txt to " + t + "\\renamed.txt !"));
  // A failed copy or move must not leave a partial destination behind.
  EXPECT_FALSE(FileExists(temp / L"t1.txt"));
  EXPECT_FALSE(FileExists(temp / L"t2.txt"));
}

// Builds a folder tree with one file two levels down and a separate single file, then deletes both
// through the same call.
TEST(FileTraces, RecursiveDeletionTracesTheWalk) {
  TempFolder temp(L"hf_walk");
  MakeFolder(temp / L"tree");
  MakeFolder(temp / L"tree\\sub");
  MakeFile(temp / L"tree\\sub\\f.txt");
  MakeFile(temp / L"single.txt");
  // select('#', ...) == 0 requires the call to return no values at all, not even nil.
  auto run = RunLua("assert(select('#', Lua_DelFileRecursive(" + LuaString(temp / L"tree") + ")) == 0)\n"
                       "assert(select('#', Lua_DelFileRecursive(" + LuaString(temp / L"single.txt") + ")) == 0)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  const std::string tree = U8(temp / L"tree");
  // The walk's trace lines follow the function name in a fixed order: the directory check, then
  // the tree, then its subfolder, parent before child.
  const int first = qeltest::TraceIndex(run, "Lua_DelFileRecursive");
  ASSERT_GE(first, 0) << run.Joined();
  EXPECT_EQ(run.lines[first + 1], "xm PathIsDirectoryW");
  EXPECT_EQ(run.lines[first + 2], "xm QELScriptEngine::DeleteDirectories " + tree);
  EXPECT_EQ(run.lines[first + 3], "xm QELScriptEngine::DeleteDirectories " + tree + "\\sub");
  // The single file takes the file branch, which writes its own trace line.
  EXPECT_TRUE(Traced(run, "Path is file!")) << run.Joined();
  EXPECT_FALSE(FileExists(temp / L"tree"));
  EXPECT_FALSE(FileExists(temp / L"single.txt"));
}

// ---------------------------------------------------------------- locked files

struct LockedTree {
  // The locked file sits in sub, so sub and the root cannot be removed while it is held open. The
  // deeper folder, which has no locked file, can be removed.
  explicit LockedTree(const TempFolder& temp) : root(temp / L"tree"), locked(temp / L"tree\\sub\\locked.dat") {
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((root + L"\\sub\\deeper").c_str(), nullptr);
    for (const wchar_t* name : {L"\\a.txt", L"\\sub\\b.txt", L"\\sub\\deeper\\c.txt", L"\\sub\\locked.dat"})
      qeltest::WriteFileBytes(root + name, "data");
  }
  // The root and sub are left out of these checks because they still hold the locked file. The
  // deeper folder itself is expected to be gone.
  void ExpectOnlyLockedFileLeft() const {
    EXPECT_TRUE(FileExists(locked));
    for (const wchar_t* name : {L"\\a.txt", L"\\sub\\b.txt", L"\\sub\\deeper\\c.txt", L"\\sub\\deeper"})
      EXPECT_FALSE(FileExists(root + name)) << U8(name);
  }
  // root is the path handed to the script, and locked is the file the tests hold open.
  std::wstring root, locked;
};

// The callback records each path with its code. It returns a string to show that its return value
// does not change the outcome or the zero-result rule.
TEST(RecursiveDeletion, TheCallbackHearsOfALockedFileWithItsFullPathAndCode32) {
  TempFolder temp(L"hf_locked");
  LockedTree tree(temp);
  // The lock is checked before the run: if the file were not held open, the test would prove
  // nothing.
  qeltest::FileLocker lock(tree.locked);
  ASSERT_TRUE(lock.IsLocked());
  auto run = RunLua(
      "local calls = {}\n"
      "local n = select('#', Lua_DelFileRecursiveEx(" + LuaString(tree.root) + ", function(path, code)\n"
      "  calls[#calls + 1] = path .. ' ' .. tostring(code)\n"
      "  return 'ignored'\n"
      "end))\n"
      "assert(n == 0, 'no result after a deletion attempt')\n"
      "for _, c in ipairs(calls) do Lua_Logout('CALLBACK ' .. c) end\n"
      "Lua_Logout('CALLS ' .. #calls)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  // Exactly one call is expected, because every file except the locked one can be deleted.
  EXPECT_TRUE(Traced(run, "CALLS 1")) << run.Joined();
  EXPECT_TRUE(Traced(run, "CALLBACK " + U8(tree.locked) + " 32")) << run.Joined();
  // The Ex walk traces under its own name, unlike the plain walk.
  EXPECT_TRUE(Traced(run, "QELScriptEngine::DeleteDirectoriesEx " + U8(tree.root))) << run.Joined();
  tree.ExpectOnlyLockedFileLeft();
}

// Both entry points are tried. Each pass gets its own folder and lock, and both are released at
// the end of the pass.
TEST(RecursiveDeletion, WithoutACallbackALockedFileStaysSilently) {
  for (const char* call : {"Lua_DelFileRecursiveEx", "Lua_DelFileRecursive"}) {
    TempFolder temp(L"hf_locked_silent");
    LockedTree tree(temp);
    qeltest::FileLocker lock(tree.locked);
    ASSERT_TRUE(lock.IsLocked());
    auto run = RunLua(std::string("assert(select('#', ") + call + "(" + LuaString(tree.root) + ")) == 0)\n");
    ASSERT_TRUE(run.completed) << call << "\n" << run.Joined();
    tree.ExpectOnlyLockedFileLeft();
  }
}

// A single locked file goes through the file branch and still reaches the callback with the same
// path and code as inside a tree.
TEST(RecursiveDeletion, ALockedSingleFileIsReportedToTheCallback) {
  TempFolder temp(L"hf_locked_single");
  const std::wstring file = temp / L"single.dat";
  qeltest::FileLocker lock(file);
  ASSERT_TRUE(lock.IsLocked());
  auto run = RunLua("local seen\n"
                       "Lua_DelFileRecursiveEx(" + LuaString(file) + ", function(p, c) seen = p .. ' ' .. c end)\n"
                       "Lua_Logout('SEEN ' .. tostring(seen))\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  EXPECT_TRUE(Traced(run, "Path is file!")) << run.Joined();
  EXPECT_TRUE(Traced(run, "SEEN " + U8(file) + " 32")) << run.Joined();
}

// ---------------------------------------------------------------- current directory

TEST(RecursiveDeletion, TheCurrentDirectoryInsideTheTreeMovesOutOfIt) {
  // Each case places the process's current directory somewhere inside the tree that is about to be
  // deleted.
  struct Case {
    const wchar_t* current;  // below the tree
    bool upperCaseArgument;  // the script names the tree in other letter case
  } cases[] = {{L"", false}, {L"\\a\\b", false}, {L"\\a", true}};
  for (const auto& c : cases) {
    TempFolder temp(L"hf_cwd");
    const std::wstring tree = temp / L"tree";
    MakeFolder(tree);
    MakeFolder(tree + L"\\a");
    MakeFolder(tree + L"\\a\\b");
    MakeFile(tree + L"\\a\\b\\f.txt");
    std::wstring argument = tree;
    // The argument is upper-cased in place, so the engine has to match the current directory
    // against the tree without regard to letter case.
    if (c.upperCaseArgument) CharUpperBuffW(argument.data(), static_cast<DWORD>(argument.size()));
    const std::wstring current = tree + c.current;
    // After the deletion a file with a relative name lands in the new current directory.
    auto run = RunLua("Lua_DelFileRecursive(" + LuaString(argument) + ")\n"
                      "local f = assert(io.open('after.txt', 'w')) f:write('x') f:close()\n",
                      qeltest::LuaOptions().In(current));
    // The current directory is named in the message because each case starts from a different one.
    ASSERT_TRUE(run.completed) << U8(current) << "\n" << run.Joined();
    // A current directory inside the tree would otherwise keep that folder from being removed.
    EXPECT_FALSE(FileExists(tree)) << U8(current);
    // after.txt is found in temp, the parent of the tree, for every case. This shows the current
    // directory was moved there.
    EXPECT_TRUE(FileExists(temp / L"after.txt")) << U8(current);
  }
}

// ---------------------------------------------------------------- folder links

class FolderLinks : public ::testing::Test {
 protected:
  // SetUp builds an outside folder with two files and a tree with two files. It then places one
  // link inside the tree and one beside it, both leading to outside.
  void SetUp() override {
    outside = temp.Path() + L"\\outside";
    tree = temp.Path() + L"\\tree";
    MakeFolder(outside);
    MakeFolder(outside + L"\\inner");
    MakeFile(outside + L"\\keep.txt");
    MakeFile(outside + L"\\inner\\keep2.txt");
    MakeFolder(tree);
    MakeFolder(tree + L"\\sub");
    MakeFile(tree + L"\\file.txt");
    MakeFile(tree + L"\\sub\\file2.txt");
    innerLink = tree + L"\\sub\\link";
    topLink = temp.Path() + L"\\toplink";
    // Both links must exist before any test runs, since each test checks that deletion does not
    // pass through them.
    ASSERT_TRUE(qeltest::MakeUnixSymlink(outside, innerLink));
    ASSERT_TRUE(qeltest::MakeUnixSymlink(outside, topLink));
    // The links lead into the outside folder: a walk that entered them would empty it.
    ASSERT_TRUE(FileExists(innerLink + L"\\inner\\keep2.txt"));
  }
  // TearDown runs before the temp member is destroyed, so the links are removed before the folder
  // itself is cleaned up.
  void TearDown() override {
    for (const std::wstring& link : {innerLink, topLink}) {
      const std::string unix = qeltest::UnixPath(link);
      // An empty Unix path means the link cannot be named on the host side, so there is nothing to
      // remove.
      if (unix.empty()) continue;
      qeltest::RunHostCommand(L"Z:\\bin\\rm -f \"" + qel::Utf8ToWide(unix) + L"\"");
      // The host command runs outside the process, so the test waits until the link is no longer
      // visible.
      qeltest::WaitUntil([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
  }
  void ExpectOutsideUntouched() {
    EXPECT_TRUE(FileExists(outside + L"\\keep.txt"));
    EXPECT_TRUE(FileExists(outside + L"\\inner\\keep2.txt"));
  }
  // As a member, temp is created before SetUp runs and is destroyed after TearDown.
  TempFolder temp{L"hf_links"};
  std::wstring outside, tree, innerLink, topLink;
};

// The callback only collects paths. Any path it gets is printed so the check below can find the
// link.
TEST_F(FolderLinks, ALinkInsideTheTreeIsNotFollowed) {
  auto run = RunLua("local seen = {}\n"
                       "Lua_DelFileRecursiveEx(" + LuaString(tree) + ", function(p, c) seen[#seen + 1] = p end)\n"
                       "for _, p in ipairs(seen) do Lua_Logout('SEEN ' .. p) end\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  ExpectOutsideUntouched();
  EXPECT_FALSE(FileExists(tree + L"\\file.txt"));
  EXPECT_FALSE(FileExists(tree + L"\\sub\\file2.txt"));
  // A DeleteDirectoriesEx trace naming the link would mean the walk went into it.
  EXPECT_FALSE(run.HasLineContaining("DeleteDirectoriesEx " + U8(innerLink))) << "the link was entered\n" << run.Joined();
  // A link that cannot be removed is reported like an undeletable file.
  if (FileExists(innerLink)) EXPECT_TRUE(Traced(run, "SEEN " + U8(innerLink))) << run.Joined();
  else EXPECT_FALSE(FileExists(tree));
}

// The link itself is handed over as the tree, first to the plain walk and then to the Ex walk
// without a callback.
TEST_F(FolderLinks, ALinkGivenAsTheTreeIsNotFollowed) {
  auto run = RunLua("Lua_DelFileRecursive(" + LuaString(topLink) + ")\n"
                       "Lua_DelFileRecursiveEx(" + LuaString(topLink) + ")\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  ExpectOutsideUntouched();
}

// The quiet shell-style deletion walks the tree itself as well. (Wine cannot remove a Unix link
// with RemoveDirectoryW, so the tree may stay with its link and the call answers false.)
TEST_F(FolderLinks, TheQuietDeletionDoesNotFollowALinkEither) {
  // The boolean result is logged instead of asserted, because it depends on whether the link could
  // be removed.
  auto run = RunLua("Lua_Logout('RESULT ' .. tostring(Lua_DeleteFileEx(" + LuaString(tree) + ")))\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  ExpectOutsideUntouched();
  EXPECT_FALSE(FileExists(tree + L"\\file.txt"));
  EXPECT_FALSE(FileExists(tree + L"\\sub\\file2.txt"));
  // The expected result follows from what is left on disk: false while the tree still exists, true
  // once it is gone.
  EXPECT_TRUE(Traced(run, FileExists(tree) ? "RESULT false" : "RESULT true")) << run.Joined();
}

// ---------------------------------------------------------------- protected folders

// Script lines that call the four deletions on `path` and require each to refuse it.
std::string EveryDeletionRefuses(const std::wstring& path) {
  // The callback raises an error if it is ever called, so a refused path must not reach it. All
  // four calls must refuse.
  return "assert(select('#', Lua_DelFileRecursive(" + LuaString(path) + ")) == 0)\n"
         "assert(select('#', Lua_DelFileRecursiveEx(" + LuaString(path) + ", function() error('called') end)) == 0)\n"
         "assert(Lua_DeleteFile(" + LuaString(path) + ") == false)\n"
         "assert(Lua_DeleteFileEx(" + LuaString(path) + ") == false)\n";
}

// A free drive letter of the test prefix pointing at a Unix folder for the length of a test.
class MappedDrive {
 public:
  // `unixTarget` is the folder; `probe` a name below it that shows when the letter works.
  MappedDrive(const std::string& unixTarget, const std::wstring& probe) {
    // The devices folder is found from the Unix path of C:\: either that path already lies under
    // /dosdevices/, or it ends in /drive_c, whose sibling is used.
    const std::string cDrive = qeltest::UnixPath(L"C:\\");
    const size_t at = cDrive.rfind("/dosdevices/");
    const size_t driveC = cDrive.rfind("/drive_c");
    std::string devices;
    if (at != std::string::npos) devices = cDrive.substr(0, at) + "/dosdevices/";
    else if (driveC != std::string::npos) devices = cDrive.substr(0, driveC) + "/dosdevices/";
    // Only P to Y are tried. Bit 0 of the mask is A, so P is bit 15, and the first letter whose
    // bit is clear is taken.
    const DWORD used = GetLogicalDrives();
    for (wchar_t l = L'P'; l <= L'Y' && !letter_; ++l)
      if (!(used & (1u << (l - L'A')))) letter_ = l;
    // With no devices folder or no free letter, link_ stays empty and mapped_ false. The
    // destructor then does nothing and the tests stop at their Mapped() assertion.
    if (devices.empty() || !letter_) return;
    // The link name is the lower-case letter and a colon inside the devices folder, for example
    // ".../dosdevices/p:".
    link_ = qel::Utf8ToWide(devices) + static_cast<wchar_t>(towlower(letter_)) + L":";
    qeltest::RunHostCommand(L"Z:\\bin\\ln -s \"" + qel::Utf8ToWide(unixTarget) + L"\" \"" + link_ + L"\"");
    // Mapped() is true only once the probe is visible through the new letter, not merely once the
    // link command has run.
    mapped_ = qeltest::WaitUntil([&] { return FileExists(Root() + probe); });
  }
  ~MappedDrive() {
    if (link_.empty()) return;
    qeltest::RunHostCommand(L"Z:\\bin\\rm -f \"" + link_ + L"\"");
    // The wait makes sure the letter is gone before the next test looks for a free one.
    qeltest::WaitUntil([&] { return !FileExists(Root()); });
  }
  bool Mapped() const { return mapped_; }
  // Root() gives the letter followed by ":\", for example "P:\".
  std::wstring Root() const { return std::wstring(1, letter_) + L":\\"; }

 private:
  wchar_t letter_ = 0;
  std::wstring link_;
  bool mapped_ = false;
};

// The original path is returned when the short form cannot be had. A result of MAX_PATH or more is
// the size that would have been needed, not a written name.
std::wstring ShortName(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD got = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  return got > 0 && got < MAX_PATH ? std::wstring(buffer) : path;
}

// CSIDL_FLAG_DONT_VERIFY returns the path even if the folder does not exist. The result of the
// call is ignored, so a failure gives an empty string from the zeroed buffer.
std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

TEST(ProtectedFolders, SystemUserAndShellFoldersTheirParentsAndOtherSpellingsAreRefused) {
  // folder is only a shorter name for ShellFolder inside the long case list.
  auto folder = ShellFolder;
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring win = windows, profile = folder(CSIDL_PROFILE), appdata = folder(CSIDL_APPDATA);
  const std::wstring drive = win.substr(0, 2);  // "C:"
  const std::wstring temp = qeltest::Env(L"TEMP");
  const std::wstring programs = folder(CSIDL_PROGRAM_FILES);
  // Everything below "C:" spelled through the device namespace and with forward slashes.
  auto device = [](const std::wstring& path) { return L"\\\\.\\" + path; };
  // Turns every backslash into a forward slash, so "\\.\C:\x" becomes "//./C:/x".
  auto slashes = [](std::wstring path) {
    for (wchar_t& c : path)
      if (c == L'\\') c = L'/';
    return path;
  };
  wchar_t volume[MAX_PATH] = {};
  // The volume name comes back with its trailing backslash, so "windows" is appended directly. If
  // the call fails, the case becomes the relative path "windows", which is refused too.
  GetVolumeNameForVolumeMountPointW((drive + L"\\").c_str(), volume, MAX_PATH);
  // refused is true when DeletionTarget must answer with an empty path.
  struct Case {
    std::wstring path;
    bool refused;
  } cases[] = {
      {drive + L"\\", true},
      {drive + L"/", true},
      {drive + L"\\.", true},
      {win, true},
      {win + L"\\", true},
      {win + L".", true},
      {win + L" ", true},
      {win + L"\\..", true},
      {drive + L"\\users\\..\\windows", true},
      {L"\\\\?\\" + win, true},
      {L"\\\\?\\" + drive + L"\\", true},
      {L"\\\\.\\" + drive + L"\\", true},
      {L"\\\\?\\" + drive, true},
      {L"\\\\.\\" + drive, true},
      {device(profile), true},
      {slashes(device(profile)), true},
      {device(programs), true},
      {std::wstring(volume) + L"windows", true},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\windows", true},
      {drive + L"/windows/system32", true},
      {ShortName(programs), true},
      {ShortName(folder(CSIDL_COMMON_APPDATA)), true},
      {ShortName(temp), true},
      {folder(CSIDL_SYSTEM), true},
      {programs, true},
      {folder(CSIDL_PROGRAM_FILES_COMMON), true},
      {qeltest::Env(L"ProgramW6432"), true},
      {profile, true},
      {profile.substr(0, profile.find_last_of(L'\\')), true},  // the folder of all profiles
      {folder(CSIDL_DESKTOPDIRECTORY), true},
      {folder(CSIDL_PERSONAL), true},
      {appdata, true},
      {appdata.substr(0, appdata.find_last_of(L'\\')), true},  // AppData
      {folder(CSIDL_LOCAL_APPDATA), true},
      {folder(CSIDL_COMMON_APPDATA), true},
      {folder(CSIDL_COMMON_PROGRAMS), true},
      {folder(CSIDL_COMMON_DESKTOPDIRECTORY), true},
      {temp, true},
      // Relative and drive-relative paths: what they name depends on the current directories.
      {L"", true},
      {drive, true},
      {drive + L".", true},
      {drive + L"foo", true},
      {L"foo", true},
      {L".", true},
      {L"\\windows", true},
      {L"..\\x", true},
      // Streams, wildcards, devices.
      {win + L"::$DATA", true},
      {temp + L"\\x:stream", true},
      {temp + L"\\Corvalt\\*", true},
      {L"\\\\.\\COM1", true},
      {L"\\\\.\\PhysicalDrive0", true},
      // Ordinary folders of an installation, in any of the accepted spellings.
      {temp + L"\\Corvalt\\QMZavo", false},
      {L"\\\\?\\" + temp + L"\\Corvalt\\QMZavo", false},
      {device(temp) + L"\\Corvalt\\QMZavo", false},
      {slashes(temp) + L"/Corvalt/QMZavo", false},
      {programs + L"\\Corvalt\\QMZaVo", false},
      {folder(CSIDL_COMMON_PROGRAMS) + L"\\QMZaVo", false},
      {folder(CSIDL_LOCAL_APPDATA) + L"\\Corvalt\\QMUserCenter", false},
      {win + L"\\Temp\\setup", false},
  };
  // An empty result from DeletionTarget is what every deletion treats as a refusal.
  for (const auto& c : cases) {
    EXPECT_EQ(qel::DeletionTarget(L"test", c.path).empty(), c.refused) << U8(c.path);
  }
  // What a deletion works on is the checked, absolute path.
  EXPECT_EQ(qel::DeletionTarget(L"test", L"\\\\?\\" + temp + L"\\Corvalt\\.\\QMZavo\\"), temp + L"\\Corvalt\\QMZavo");
  // Forward slashes become backslashes and "a\.." is folded away, so TEMP/a/../b comes back as
  // TEMP\b.
  EXPECT_EQ(qel::DeletionTarget(L"test", slashes(temp) + L"/a/../b"), temp + L"\\b");
}

// A second drive letter onto the system drive: every protected folder is as protected through it.
TEST(ProtectedFolders, ASecondDriveLetterOntoTheSystemDriveChangesNothing) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  // The second letter points at the same Unix folder as C:, and the Windows folder without its
  // "C:\" serves as the probe.
  MappedDrive other(qeltest::UnixPath(L"C:\\"), std::wstring(windows).substr(3));
  ASSERT_TRUE(other.Mapped()) << "the drive letter did not appear";
  auto onOther = [&](const std::wstring& path) { return other.Root() + path.substr(3); };
  const std::wstring temp = qeltest::Env(L"TEMP");
  for (const std::wstring& path :
       {other.Root(), onOther(windows), onOther(ShellFolder(CSIDL_PROFILE)), onOther(ShellFolder(CSIDL_PROGRAM_FILES)),
        onOther(ShellFolder(CSIDL_COMMON_APPDATA)), onOther(temp), onOther(ShellFolder(CSIDL_PROFILE)) + L"\\..",
        L"\\\\.\\" + onOther(ShellFolder(CSIDL_APPDATA))}) {
    // Both the plain check and DeletionTarget are asked, so neither one can let the second letter
    // through.
    EXPECT_TRUE(qel::IsProtectedFolder(path)) << U8(path);
    EXPECT_TRUE(qel::DeletionTarget(L"test", path).empty()) << U8(path);
  }
  // An ordinary folder reached through the second letter is still accepted.
  EXPECT_FALSE(qel::DeletionTarget(L"test", onOther(temp) + L"\\Corvalt\\QMZaVo").empty());
}

// The current directory holds the canaries; drive-relative and relative spellings of it (or of a
// folder in it) delete nothing with any of the four deletions.
TEST(ProtectedFolders, RelativeAndDriveRelativePathsDeleteNothing) {
  TempFolder sandbox(L"hf_relative");
  MakeFile(sandbox / L"canary.txt");
  MakeFolder(sandbox / L"foo");
  MakeFile(sandbox / L"foo\\canary2.txt");
  // The drive is the first two characters of the sandbox path, for example "C:", and the run's
  // current directory is the sandbox.
  const std::wstring drive = sandbox.Path().substr(0, 2);
  std::string body;
  // Every one of these names something under the current directory, either by drive letter or by
  // plain relative name.
  for (const std::wstring& p : {drive, drive + L".", drive + L"foo", std::wstring(L"foo"), std::wstring(L"."),
                                std::wstring(L"foo\\canary2.txt"), drive + L"canary.txt"}) {
    body += EveryDeletionRefuses(p);
  }
  // The current directory is the sandbox, so a call that resolved these names would reach the
  // canaries.
  auto run = RunLua(body, qeltest::LuaOptions().In(sandbox.Path()));
  ASSERT_TRUE(run.completed) << run.Joined();
  EXPECT_TRUE(FileExists(sandbox / L"canary.txt"));
  EXPECT_TRUE(FileExists(sandbox / L"foo\\canary2.txt"));
  // For "C:" Lua_DeleteFileEx reports that the path is not full, rather than reporting a protected
  // folder.
  EXPECT_TRUE(Traced(run, "Lua_DeleteFileEx: " + U8(drive) + " is not a full path, it is not deleted!")) << run.Joined();
}

// Points shell folders of the test user and the program-files folder at folders of a sandbox for
// the length of a test, so that a failing refusal could only delete the sandbox.
class RedirectedShellFolders : public ::testing::Test {
 protected:
  // root, key and value name the registry entry to point elsewhere. folder is the sandbox
  // subfolder it is pointed at.
  struct Redirect {
    HKEY root;
    const wchar_t* key;
    const wchar_t* value;
    const wchar_t* folder;
  };
  // Keeps the value as it was before SetUp, so TearDown can put it back, or delete it if hadValue
  // is false.
  struct Saved {
    bool hadValue = false;
    DWORD type = 0;
    std::vector<BYTE> old;
  };
  // For each redirect, SetUp makes the sandbox folder with a keep file, saves the old value,
  // writes the new one and checks that IsProtectedFolder now sees the folder.
  void SetUp() override {
    for (size_t i = 0; i < std::size(redirects); ++i) {
      const Redirect& r = redirects[i];
      Saved& saved = this->saved[i];
      const std::wstring path = sandbox / r.folder;
      MakeFolder(path);
      MakeFile(path + L"\\keep.txt");
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(r.root, r.key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr), 0);
      // The first query, with a null buffer, reports only the type and size. The second one fills
      // a buffer of that size.
      DWORD size = 0;
      if (RegQueryValueExW(key, r.value, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
        saved.hadValue = true;
        saved.old.resize(size);
        RegQueryValueExW(key, r.value, nullptr, &saved.type, saved.old.data(), &size);
      }
      // The size is in bytes and includes the terminating null, so "C:\x" (4 characters) is
      // written as 10 bytes.
      RegSetValueExW(key, r.value, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
      ASSERT_TRUE(qel::IsProtectedFolder(path)) << "the redirection took no effect: " << U8(path);
    }
    MakeFolder(sandbox / L"free");
    MakeFile(sandbox / L"free\\f.txt");
  }
  // Each entry is restored from saved with its original type, or deleted if there was no value
  // before. A key that cannot be opened is skipped.
  void TearDown() override {
    for (size_t i = 0; i < std::size(redirects); ++i) {
      const Redirect& r = redirects[i];
      const Saved& saved = this->saved[i];
      HKEY key = nullptr;
      if (RegOpenKeyExW(r.root, r.key, 0, KEY_WRITE, &key) != ERROR_SUCCESS) continue;
      if (saved.hadValue)
        RegSetValueExW(key, r.value, 0, saved.type, saved.old.data(), static_cast<DWORD>(saved.old.size()));
      else RegDeleteValueW(key, r.value);
      RegCloseKey(key);
    }
  }
  static constexpr const wchar_t* kUserFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  TempFolder sandbox{L"hf_sandbox"};
  // Four user shell folders under the current user, and the program-files folder under the local
  // machine.
  Redirect redirects[5] = {
      {HKEY_CURRENT_USER, kUserFolders, L"Personal", L"documents"},
      {HKEY_CURRENT_USER, kUserFolders, L"Desktop", L"desktop"},
      {HKEY_CURRENT_USER, kUserFolders, L"AppData", L"roaming"},
      {HKEY_CURRENT_USER, kUserFolders, L"Local AppData", L"local"},
      {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir", L"programs"},
  };
  // saved[i] belongs to redirects[i].
  Saved saved[5];
};

TEST_F(RedirectedShellFolders, EveryDeletionRefusesThemAndTheirParent) {
  std::vector<std::wstring> targets;
  for (const auto& r : redirects) targets.push_back(sandbox / r.folder);
  // The sandbox itself is added because it is the parent of all five redirected folders.
  targets.push_back(sandbox.Path());
  std::string body;
  for (const auto& t : targets) {
    body += EveryDeletionRefuses(t);
  }
  // A folder of the sandbox that is none of them goes as usual.
  body += "Lua_DelFileRecursive(" + LuaString(sandbox / L"free") + ")\n";
  // The run is started after SetUp has changed the registry.
  auto run = RunLua(body);
  ASSERT_TRUE(run.completed) << run.Joined();
  for (const auto& r : redirects) {
    EXPECT_TRUE(FileExists(sandbox / r.folder + L"\\keep.txt")) << U8(r.folder);
  }
  const std::string documents = U8(sandbox / L"documents");
  // Every deletion path writes the refusal under its own name, and the documents folder is checked
  // for each of them.
  for (const char* caller : {"QELScriptEngine::DeleteDirectories", "QELScriptEngine::DeleteDirectoriesEx",
                             "Lua_DeleteFile", "Lua_DeleteFileEx"}) {
    EXPECT_TRUE(Traced(run, std::string(caller) + ": " + documents +
                                " is a system, user or shell folder, it is not deleted!"))
        << caller << "\n" << run.Joined();
  }
  // The free folder is gone, so the refusals above did not come from deletion failing across the
  // board.
  EXPECT_FALSE(FileExists(sandbox / L"free"));
}

// The same folders spelled otherwise: device namespace, forward slashes, short names and a drive
// letter onto the sandbox.
TEST_F(RedirectedShellFolders, OtherSpellingsOfThemAreRefusedToo) {
  // The letter points at the sandbox, so each redirected folder can also be reached as
  // "P:\documents" and similar.
  MappedDrive letter(qeltest::UnixPath(sandbox.Path()), L"documents\\keep.txt");
  ASSERT_TRUE(letter.Mapped()) << "the drive letter did not appear";
  std::vector<std::wstring> targets;
  for (const auto& r : redirects) {
    const std::wstring path = sandbox / r.folder;
    // Device prefix plus forward slashes, for example "//./C:/.../documents".
    std::wstring slashed = L"\\\\.\\" + path;
    for (wchar_t& c : slashed)
      if (c == L'\\') c = L'/';
    // Six spellings per folder: two device prefixes, all forward slashes, the short name, and two
    // through the new drive letter.
    targets.insert(targets.end(), {L"\\\\.\\" + path, L"\\\\?\\" + path, slashed, ShortName(path),
                                   letter.Root() + r.folder, L"\\\\.\\" + letter.Root() + r.folder});
  }
  // The letter's root is the sandbox itself, the parent of all the redirected folders.
  targets.push_back(letter.Root());
  std::string body;
  for (const auto& t : targets) {
    body += EveryDeletionRefuses(t);
  }
  auto run = RunLua(body);
  ASSERT_TRUE(run.completed) << run.Joined();
  for (const auto& r : redirects) EXPECT_TRUE(FileExists(sandbox / r.folder + L"\\keep.txt")) << U8(r.folder);
}

// A drive letter of the test prefix pointing at a sandbox folder: its root is refused.
TEST(ProtectedFolders, ADriveRootIsRefused) {
  TempFolder sandbox(L"hf_drive");
  MakeFile(sandbox / L"keep.txt");
  MakeFolder(sandbox / L"sub");
  MakeFile(sandbox / L"sub\\keep2.txt");
  MappedDrive letter(qeltest::UnixPath(sandbox.Path()), L"keep.txt");
  ASSERT_TRUE(letter.Mapped()) << "the drive letter did not appear";
  const std::wstring root = letter.Root();
  std::string body;
  // All three spellings name the root of the new letter: the root itself, the root with ".", and a
  // subfolder followed by "..".
  for (const std::wstring& p : {root, root + L".", root + L"sub\\.."}) {
    body += "Lua_DelFileRecursive(" + LuaString(p) + ")\n"
            "Lua_DelFileRecursiveEx(" + LuaString(p) + ")\n"
            "assert(Lua_DeleteFile(" + LuaString(p) + ") == false)\n"
            "assert(Lua_DeleteFileEx(" + LuaString(p) + ") == false)\n";
  }
  auto run = RunLua(body);
  ASSERT_TRUE(run.completed) << run.Joined();
  EXPECT_TRUE(FileExists(sandbox / L"keep.txt"));
  EXPECT_TRUE(FileExists(sandbox / L"sub\\keep2.txt"));
  // At least one refusal must say that the path is protected, not merely fail.
  EXPECT_TRUE(run.HasLineContaining("is a system, user or shell folder, it is not deleted!")) << run.Joined();
}

// ---------------------------------------------------------------- the locked-file box

struct BoxRun {
  // The run, and the boxes seen in the order they were answered.
  qeltest::LuaRun run;
  std::vector<qeltest::SeenBox> boxes;
};

bool HasBox(DWORD pid) { return qeltest::FindMessageBox(pid) != nullptr; }

// Polls until a box of the process appears or goes away, as present asks, within the timeout in
// milliseconds.
bool WaitBox(DWORD pid, bool present, DWORD timeoutMs) {
  return qeltest::WaitUntil([&] { return HasBox(pid) == present; }, timeoutMs);
}

// Runs Lua_DeleteFile on `file` and answers its boxes in turn; `beforeAnswer(i)` runs once box i
// is up, before it is answered.
BoxRun DeleteWithAnswers(const std::wstring& file, const std::vector<int>& answers,
                         const std::function<void(size_t)>& beforeAnswer = {}) {
  // answers and result are captured by reference in the thread, which is joined before the
  // function returns.
  BoxRun result;
  std::thread answerer;
  // This is handed to the run as its start hook, so the thread begins with the child's process id
  // before the script reaches the box.
  const auto answerBoxes = [&](DWORD pid) {
    answerer = std::thread([&, pid] {
      for (size_t i = 0; i < answers.size(); ++i) {
        // If no box appears within 20 s the thread stops. boxes then ends up shorter than answers,
        // which the tests' size checks catch.
        if (!WaitBox(pid, true, 20000)) return;
        if (beforeAnswer) beforeAnswer(i);
        result.boxes.push_back(qeltest::AnswerMessageBox(pid, answers[i], 5000));
        // The wait for the box to close keeps the next pass from answering the same box twice.
        WaitBox(pid, false, 5000);
      }
    });
  };
  // The run's timeout of 40 s is longer than the answerer's 20 s wait for a box, so a box that
  // never appears ends the answerer first.
  result.run = RunLua("Lua_Logout('RESULT ' .. tostring(Lua_DeleteFile(" + LuaString(file) + ")))\n",
                      qeltest::LuaOptions().OnStart(answerBoxes).Timeout(40000));
  if (answerer.joinable()) answerer.join();
  return result;
}

// The caption the box is expected to show, compared as written.
const std::wstring kCaption = L"\x63D0\x793A";
// The expected box text: the full path in double quotes inside fixed text.
std::wstring BoxText(const std::wstring& path) {
  return L"\x65E0\x6CD5\x5220\x9664\"" + path +
         L"\"\xFF0C\x53EF\x80FD\x662F\x88AB\x5360\x7528\xFF0C\x8BF7\x5173\x95ED\x5360\x7528\x7A0B\x5E8F\x540E"
         L"\x70B9\x51FB\x91CD\x8BD5\x6216\x8005\x70B9\x51FB\x5FFD\x7565\x5728\x5378\x8F7D\x5B8C\x6210\x4E4B"
         L"\x540E\x624B\x52A8\x5220\x9664\xFF01";
}

TEST(DeleteFileBox, IgnoreLeavesTheFileAndAnswersTrue) {
  TempFolder temp(L"hf_box_ignore");
  const std::wstring file = temp / L"locked.dat";
  qeltest::FileLocker lock(file);
  ASSERT_TRUE(lock.IsLocked());
  auto r = DeleteWithAnswers(file, {IDIGNORE});
  ASSERT_EQ(r.boxes.size(), 1u) << r.run.Joined();
  EXPECT_EQ(r.boxes[0].caption, kCaption);
  EXPECT_EQ(r.boxes[0].text, BoxText(file)) << U8(r.boxes[0].text);
  EXPECT_TRUE(Traced(r.run, "RESULT true")) << r.run.Joined();
  // Ignore still writes the failure trace and an error code, yet the call answers true.
  EXPECT_TRUE(Traced(r.run, "Delete " + U8(file) + " failed!")) << r.run.Joined();
  EXPECT_TRUE(r.run.HasLineContaining("SHFileOperation error code : 0x")) << r.run.Joined();
  EXPECT_TRUE(FileExists(file));
}

// Abort ends the process with exit code 0 before RESULT is logged. The run is therefore neither
// completed nor timed out.
TEST(DeleteFileBox, AbortEndsTheProcessWithExitCode0) {
  TempFolder temp(L"hf_box_abort");
  const std::wstring file = temp / L"locked.dat";
  qeltest::FileLocker lock(file);
  ASSERT_TRUE(lock.IsLocked());
  auto r = DeleteWithAnswers(file, {IDABORT});
  ASSERT_EQ(r.boxes.size(), 1u) << r.run.Joined();
  EXPECT_FALSE(r.run.timedOut);
  EXPECT_EQ(r.run.exitCode, 0u);
  EXPECT_FALSE(r.run.HasLineContaining("RESULT")) << r.run.Joined();
  EXPECT_FALSE(r.run.completed);
  EXPECT_TRUE(FileExists(file));
}

TEST(DeleteFileBox, RetryAfterTheFileWasReleasedDeletesIt) {
  TempFolder temp(L"hf_box_retry");
  const std::wstring file = temp / L"locked.dat";
  qeltest::FileLocker lock(file);
  ASSERT_TRUE(lock.IsLocked());
  // The lock is released while the box is up, so the retry that follows finds the file free.
  auto r = DeleteWithAnswers(file, {IDRETRY}, [&](size_t) { lock.Release(); });
  ASSERT_EQ(r.boxes.size(), 1u) << r.run.Joined();
  EXPECT_TRUE(Traced(r.run, "RESULT true")) << r.run.Joined();
  EXPECT_FALSE(r.run.HasLineContaining("failed!")) << r.run.Joined();
  EXPECT_FALSE(FileExists(file));
}

TEST(DeleteFileBox, RetryWhileStillLockedAsksAgain) {
  TempFolder temp(L"hf_box_retry2");
  const std::wstring file = temp / L"locked.dat";
  qeltest::FileLocker lock(file);
  ASSERT_TRUE(lock.IsLocked());
  // The first retry still finds the file locked, so a second box with the same text appears.
  // Ignore then ends the call with true.
  auto r = DeleteWithAnswers(file, {IDRETRY, IDIGNORE});
  ASSERT_EQ(r.boxes.size(), 2u) << r.run.Joined();
  EXPECT_EQ(r.boxes[1].text, BoxText(file));
  EXPECT_TRUE(Traced(r.run, "RESULT true")) << r.run.Joined();
  EXPECT_TRUE(FileExists(file));
}

TEST(DeleteFileBox, TheQuietDeletionNeverAsks) {
  TempFolder temp(L"hf_box_quiet");
  const std::wstring file = temp / L"locked.dat";
  qeltest::FileLocker lock(file);
  ASSERT_TRUE(lock.IsLocked());
  bool sawBox = false;
  std::thread answerer;
  // A box would hold the script up until the answerer closed it.
  auto run = RunLua("Lua_Logout('RESULT ' .. tostring(Lua_DeleteFileEx(" + LuaString(file) + ")))\n",
                    qeltest::LuaOptions().OnStart([&](DWORD pid) {
                      // sawBox is written by the thread and read only after the join. found stays
                      // false when no box appeared within 5 s.
                      answerer = std::thread([&sawBox, pid] {
                        sawBox = qeltest::AnswerMessageBox(pid, IDIGNORE, 5000).found;
                      });
                    }));
  if (answerer.joinable()) answerer.join();
  EXPECT_FALSE(sawBox);
  // The quiet deletion answers false for the locked file instead of asking.
  EXPECT_TRUE(Traced(run, "RESULT false")) << run.Joined();
  EXPECT_TRUE(FileExists(file));
}

// ---------------------------------------------------------------- deletion at restart

using qeltest::IsScheduledForDeletion;

TEST(DeleteAfterReboot, FilesAndFoldersAreRecordedForTheNextStart) {
  TempFolder temp(L"hf_reboot");
  MakeFile(temp / L"file.txt");
  MakeFolder(temp / L"folder");
  // A missing path still answers true, but the check below shows that nothing is recorded for it.
  auto run = RunLua("assert(Lua_DeleteFileAfterReboot(" + LuaString(temp / L"file.txt") + ") == true)\n"
                       "assert(Lua_DeleteFileAfterReboot(" + LuaString(temp / L"folder") + ") == true)\n"
                       "assert(Lua_DeleteFileAfterReboot(" + LuaString(temp / L"missing.txt") + ") == true)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  EXPECT_TRUE(Traced(run, "Lua_DeleteFileAfterReboot"));
  EXPECT_TRUE(IsScheduledForDeletion(temp / L"file.txt"));
  EXPECT_TRUE(IsScheduledForDeletion(temp / L"folder"));
  EXPECT_FALSE(IsScheduledForDeletion(temp / L"missing.txt"));
  // The file is still present after the run.
  EXPECT_TRUE(FileExists(temp / L"file.txt")) << "nothing is deleted before the restart";
}

}  // namespace
