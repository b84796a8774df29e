// Host functions: payload extraction and embedded resources.
#include <windows.h>

#include <string>

#include "base/resourceloader.h"
#include "base/scoped.h"
#include "base/trace.h"
#include "extract/extraction.h"
#include "qelscriptengine/hostargs.h"
#include "qelscriptengine/hostfunctions.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

// Resource type of the payload archives. UnCompress7z loads from it in resource mode, and
// ExtractResource compares against it to decide whether the signature is restored before writing.
constexpr wchar_t kPayloadType[] = L"_7Z";

// A resource name argument: a number, or a string that reads as one, is the numeric identifier
// (cut to 16 bits); anything else is the name.
struct ResourceName {
  // Used only when numeric is false.
  std::wstring text;
  // Kept to 16 bits, because MAKEINTRESOURCEW carries a WORD.
  WORD id = 0;
  bool numeric = false;
  // The pointer either encodes the id or points into text, so it must not be used after this
  // ResourceName is destroyed.
  const wchar_t* Get() const { return numeric ? MAKEINTRESOURCEW(id) : text.c_str(); }
};

ResourceName ArgResourceName(lua_State* L, int index) {
  ResourceName name;
  // A string such as "101" counts as numeric, so it selects identifier 101 and not a resource
  // named "101".
  if (lua_type(L, index) == LUA_TNUMBER || (lua_type(L, index) == LUA_TSTRING && lua_isnumber(L, index))) {
    name.numeric = true;
    // Only the low 16 bits survive; for example, 0x10065 becomes 0x65 (101).
    name.id = static_cast<WORD>(qel::ArgInteger(L, index) & 0xFFFF);
  } else {
    name.text = qel::ArgString(L, index);
  }
  return name;
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Any GetFileAttributesW failure, such as a missing path or denied access, reads as "not a
  // folder".
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A directory at the path fails this check, so a folder given as the archive source is reported
  // missing.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A callback argument at `index` pinned in the registry for the length of the host call.
ScriptCallback ArgCallback(lua_State* L, int index) {
  // Nil or any other non-function gives an empty callback, which the caller treats as absent.
  if (lua_type(L, index) != LUA_TFUNCTION) return ScriptCallback();
  // FromStackTop takes the top value, so a copy is pushed first and the argument stays at its
  // index for later reads.
  lua_pushvalue(L, index);
  return ScriptCallback::FromStackTop(L);
}

// Arguments are (source, destination folder, file mode, per-file callback, create-error callback).
// The result is true only when the extractor answers kExtractOk; a missing destination or source,
// or a missing resource, gives false before extraction starts.
bool UnCompress7z(lua_State* L) {
  const int argCount = lua_gettop(L);

  // Callbacks by position, pinned for the length of the call.
  ScriptCallback onFileScript = argCount >= 4 ? ArgCallback(L, 4) : ScriptCallback();
  // Both callbacks are taken before any path argument is read.
  ScriptCallback onCreateErrorScript = argCount >= 5 ? ArgCallback(L, 5) : ScriptCallback();
  // Only the boolean true selects file mode.
  const bool fromFile = argCount >= 3 && lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3);

  // The destination must already exist as a folder; it is not created here.
  std::wstring destination = qel::ArgPath(L, 2);
  if (!FolderExists(destination)) {
    qel::TraceMissing(L"Lua_UnCompress7z", destination);
    return false;
  }
  // Entry paths are the destination, "\" and the name.
  while (destination.size() > 1 && (destination.back() == L'\\' || destination.back() == L'/')) destination.pop_back();

  qel::ExtractFileCallback onFile;
  // The lambdas capture the ScriptCallbacks by reference. They reach only the extractor calls
  // below, while those locals are alive.
  if (onFileScript.IsValid()) onFile = [&](const wchar_t* path) { onFileScript.Call(path); };
  qel::CreateErrorCallback onCreateError;
  if (onCreateErrorScript.IsValid()) {
    // The script's return value becomes the int handed back to the extractor, together with the
    // Windows error code of the failed create.
    onCreateError = [&](const wchar_t* path, unsigned long error) {
      return static_cast<int>(onCreateErrorScript.Call(path, static_cast<uint32_t>(error)));
    };
  }

  // Starts as a failure code, so a result that no branch sets still reports failure.
  int result = qel::kExtractOutputFailed;
  if (fromFile) {
    const std::wstring source = qel::ArgPath(L, 1);
    if (!FileExists(source)) {
      qel::TraceMissing(L"Lua_UnCompress7z", source);
      return false;
    }
    TraceLine(L"UnCompress %s to %s .\r\n", source.c_str(), destination.c_str());
    result = qel::Extract7zFromFile(source.c_str(), destination.c_str(), onFile, onCreateError);
  } else {
    const ResourceName name = ArgResourceName(L, 1);
    // A null module selects the running executable's own resources.
    const qel::ModuleResource resource = qel::LoadModuleResource(nullptr, kPayloadType, name.Get());
    if (!resource) {
      TraceLine(L"Fun:%s ,LoadResource failed!\r\n", L"Lua_UnCompress7z");
      return false;
    }
    // A numeric name has no text, so only named resources are traced.
    if (!name.numeric) TraceLine(L"UnCompress %s to %s .\r\n", name.text.c_str(), destination.c_str());
    // The archive is read in place from the loaded image, once its signature is back in order.
    qel::RestorePayloadSignature(resource.bytes, resource.size);
    result = qel::Extract7zFromMemory(resource.bytes, resource.size, destination.c_str(), onFile, onCreateError);
  }

  if (result == qel::kExtractOk) {
    TraceLine(L"UnCompress successful.\r\n");
    return true;
  }
  // Both the numeric result and its name are traced.
  TraceLine(L"Fun:%s, Description:Extract7z returned %d (%s)\r\n", L"Lua_UnCompress7z", result,
            qel::Extract7zResultName(result));
  TraceLine(L"Fun:%s, Description: UnCompress failed.!\r\n", L"Lua_UnCompress7z");
  return false;
}

// Arguments are (resource type, resource name, output path). The resource's bytes are written to
// the file, which replaces any existing one.
bool ExtractResource(lua_State* L) {
  const std::wstring path = qel::ArgPath(L, 3);
  const std::wstring type = qel::ArgString(L, 1);
  const ResourceName name = ArgResourceName(L, 2);

  const qel::ModuleResource resource = qel::LoadModuleResource(nullptr, type.c_str(), name.Get());
  if (!resource) {
    TraceLine(L"Fun:%s ,LoadResource failed!\r\n", L"Lua_ExtractResource");
    return false;
  }
  // CREATE_ALWAYS creates or truncates the file. Share mode 0 keeps other opens out while it is
  // held.
  qel::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
  if (!file) {
    TraceLine(L"Fun:%s ,CreateFileW %s failed!\r\n", L"Lua_ExtractResource", path.c_str());
    return false;
  }
  const DWORD size = resource.size;
  // Only payload-type resources get their signature restored; any other type is written as stored.
  if (type == kPayloadType) qel::RestorePayloadSignature(resource.bytes, size);
  DWORD written = 0;
  if (!WriteFile(file.get(), resource.bytes, size, &written, nullptr)) {
    TraceLine(L"Fun:%s ,WriteFile %s failed!\r\n", L"Lua_ExtractResource", path.c_str());
    return false;
  }
  // release hands ownership to CloseHandle, so UniqueHandle does not close the handle again, and a
  // failing close is seen and turns into false.
  if (!CloseHandle(file.release())) {
    TraceLine(L"Fun:%s ,WriteFile %s failed!\r\n", L"Lua_ExtractResource", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Any exception raised during extraction becomes a traced false result instead of leaving this
// host function.
int Lua_UnCompress7z(lua_State* L) {
  bool ok = false;
  try {
    ok = UnCompress7z(L);
  } catch (...) {
    TraceLine(L"Fun:%s, Description: UnCompress failed.!\r\n", L"Lua_UnCompress7z");
    ok = false;
  }
  return qel::PushBool(L, ok);
}

// As in Lua_UnCompress7z, an exception becomes false, here without a trace.
int Lua_ExtractResource(lua_State* L) {
  bool ok = false;
  try {
    ok = ExtractResource(L);
  } catch (...) {
    ok = false;
  }
  return qel::PushBool(L, ok);
}
