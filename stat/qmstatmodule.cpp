/*
 * Runs the statistics client as a singleton on a thread pool. Init starts the pool and loads
 * pemostat.dll from the executable's folder after checking its digest. It then fills the entry
 * table in kExportNames order, passes the app id, union id, product version and dispatch address,
 * and finally calls stat_init. PostAction queues a task that appends the action to a per-user
 * record file and reports it through stat_mutilaction. Uninit stops the pool before it calls into
 * and frees the library, so queued reports never call into an unloaded module.
 */
#include "stat/qmstatmodule.h"

#include <shlobj.h>

#include <vector>

#include "base/scoped.h"
#include "base/strconv.h"
#include "stat/filedigest.h"
#include "stat/pemostat_digest.h"

namespace qel {
namespace {

struct Version {
  int32_t major = 1, minor = 0, build = 0, revision = 1;
};

// Product version of the running executable's version resource, or 1.0.0.1.
Version OwnProductVersion() {
  Version version;
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the path was truncated, so the default is kept.
  if (length == 0 || length >= MAX_PATH) return version;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return version;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return version;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  // The root block "\\" holds VS_FIXEDFILEINFO; the size and signature checks reject a malformed
  // resource.
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || info == nullptr ||
      infoSize < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE) {
    return version;
  }
  // Each DWORD holds two 16-bit parts: dwProductVersionMS 0x00030002 gives major 3, minor 2.
  version.major = HIWORD(info->dwProductVersionMS);
  version.minor = LOWORD(info->dwProductVersionMS);
  version.build = HIWORD(info->dwProductVersionLS);
  version.revision = LOWORD(info->dwProductVersionLS);
  return version;
}

// Copies the build-time table into a Sha256Digest so it can be compared with operator!=.
Sha256Digest GenuineLibraryDigest() {
  Sha256Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = kPemostatSha256[i];
  return digest;
}

}  // namespace

bool QMStatModule::Init(const std::wstring& regKeyPath, const std::wstring& dispatchHost,
                        const std::wstring& dataSubPath) {
  appId_ = kAppId;
  regKeyPath_ = regKeyPath;
  dispatchHost_ = dispatchHost;
  // A record file is kept only when a subpath is given and the local application data folder
  // resolves.
  if (!dataSubPath.empty()) {
    wchar_t localData[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localData))) {
      recordFile_ = std::wstring(localData) + L"\\" + dataSubPath;
    }
  }
  // The pool starts even if loading fails; queued tasks then only record and skip the report.
  Start();

  // A repeated Init reuses the library that is already loaded.
  if (library_ == nullptr) {
    // A null module gives the running executable's folder.
    const std::wstring folder = FolderOfModule(nullptr);
    if (folder.empty()) return false;
    UniqueModule library = LoadLibraryWithDigest(folder + L"\\" + pemostat::kLibraryFile, GenuineLibraryDigest());
    if (!library) return false;
    // The raw handle is kept in library_ and freed in Uninit.
    library_ = library.release();
  }

  // Treats EntryPoints as 20 pointers filled in kExportNames order; the field order must match
  // that array. A missing export stays null, and every call below checks for that.
  FARPROC* slots = reinterpret_cast<FARPROC*>(&entry_);
  for (size_t i = 0; i < 20; ++i) slots[i] = GetProcAddress(library_, pemostat::kExportNames[i]);

  const int32_t unionId = ReadUnionId();
  if (entry_.stat_appid) entry_.stat_appid(static_cast<uint8_t>(appId_));
  if (entry_.stat_unionid) entry_.stat_unionid(unionId);
  const Version version = OwnProductVersion();
  if (entry_.stat_version_ex) entry_.stat_version_ex(version.major, version.minor, version.build, version.revision);
  // Converted to 8-bit text because the library takes NUL-terminated 8-bit strings.
  const std::string host = WideToAnsi(dispatchHost_);
  if (entry_.stat_dispatch_addr) entry_.stat_dispatch_addr(host.c_str(), kDispatchPort);
  // A loaded library without stat_init still makes Init return false.
  return entry_.stat_init ? entry_.stat_init() != 0 : false;
}

int32_t QMStatModule::ReadUnionId() const {
  UniqueRegKey key;
  const std::wstring path = regKeyPath_;
  // A missing key yields the fallback 4003.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return kUnionIdFallback;
  }
  // The stored type is not checked: four bytes are read as a number whatever the type says.
  BYTE data[4] = {};
  DWORD size = sizeof(data);
  const LSTATUS status = RegQueryValueExW(key.get(), L"UnionId", nullptr, nullptr, data, &size);
  // RegQueryValueExW fails with ERROR_MORE_DATA for values longer than 4 bytes, which also gives
  // the fallback.
  if (status != ERROR_SUCCESS || size == 0) return kUnionIdFallback;
  int32_t value = 0;
  memcpy(&value, data, sizeof(value));
  // A stored 50 is below 100, so 4003 is returned.
  return value < kSmallestUnionId ? kUnionIdFallback : value;
}

void QMStatModule::RecordAction(int actionId) const {
  if (recordFile_.empty()) return;
  // OPEN_EXISTING means the record file is never created here; FILE_APPEND_DATA writes at its end.
  UniqueHandle file(CreateFileW(recordFile_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  // Each report appends one line, such as "25103,\n".
  const std::string line = std::to_string(actionId) + ",\n";
  DWORD written = 0;
  WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool QMStatModule::PostAction(int actionId) {
  // The worker reads the entry point when the report runs; Uninit joins the worker before it
  // clears the table, so the two never overlap.
  AddTask(std::make_shared<EasyTask0>([this, actionId] {
    // The file record comes before the library check, so it is written even without the library.
    RecordAction(actionId);
    if (entry_.stat_mutilaction == nullptr) return;
    const int32_t ids[1] = {actionId};
    entry_.stat_mutilaction(ids, 1, 0);
  }));
  return true;
}

void QMStatModule::Uninit() {
  // Stopping first means no queued task can call an entry point after FreeLibrary.
  Stop();
  if (entry_.stat_offline) entry_.stat_offline();
  if (entry_.stat_close) entry_.stat_close(kCloseArgument);
  if (library_ != nullptr) {
    FreeLibrary(library_);
    library_ = nullptr;
  }
  // The table is cleared after unloading so stale pointers are never called.
  ClearEntryPoints();
}

void QMStatModule::ClearEntryPoints() { entry_ = EntryPoints{}; }

}  // namespace qel
