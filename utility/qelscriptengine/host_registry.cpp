// Host functions: registry.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/scoped.h"
#include "base/trace.h"
#include "qelscriptengine/hostboundary.h"
#include "qelscriptengine/hostfunctions.h"

namespace {

// Every key is opened for reading and writing, without a registry-view flag: the 32-bit
// installer works in the 32-bit view of HKLM\SOFTWARE, as the product's other programs do.
constexpr REGSAM kAccess = KEY_READ | KEY_WRITE;

// Root key by its exact (case-sensitive) script name; null for any other name.
HKEY RootKey(const std::string& name) {
  static const struct {
    const char* name;
    HKEY key;
  } kRoots[] = {
      {"HKCR", HKEY_CLASSES_ROOT}, {"HKCU", HKEY_CURRENT_USER}, {"HKLM", HKEY_LOCAL_MACHINE},
      {"HKU", HKEY_USERS},         {"HKCC", HKEY_CURRENT_CONFIG},
  };
  for (const auto& root : kRoots)
    if (name == root.name) return root.key;
  return nullptr;
}

LSTATUS OpenKey(HKEY root, const std::wstring& subkey, qel::UniqueRegKey& key) {
  if (!root) return ERROR_INVALID_HANDLE;
  return RegOpenKeyExW(root, subkey.c_str(), 0, kAccess, key.put());
}

// Bytes of a "REG_BINARY" text: two hexadecimal digits per byte, read as the C format "%02X";
// a pair that cannot be read repeats the byte before it (0 at the start).
std::vector<BYTE> HexBytes(const std::wstring& text) {
  std::vector<BYTE> bytes;
  bytes.reserve((text.size() + 1) / 2);
  unsigned int value = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    swscanf(text.c_str() + i, L"%02X", &value);
    bytes.push_back(static_cast<BYTE>(value & 0xFF));
  }
  return bytes;
}

using RegDeleteKeyExWFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

LSTATUS DeleteKeyOnly(HKEY parent, const wchar_t* subkey) {
  static const RegDeleteKeyExWFn deleteKeyEx = [] {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    return advapi ? reinterpret_cast<RegDeleteKeyExWFn>(
                        reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyExW")))
                  : nullptr;
  }();
  // The parent was opened without a view flag, so none is passed on.
  if (deleteKeyEx) return deleteKeyEx(parent, subkey, 0, 0);
  return RegDeleteKeyW(parent, subkey);
}

// Deletes `subkey` of `parent` with all its subkeys. The first failure ends the deletion and is
// its result; what was deleted before stays deleted.
LSTATUS DeleteKeyTree(HKEY parent, const wchar_t* subkey) {
  {
    qel::UniqueRegKey key;
    LSTATUS status = RegOpenKeyExW(parent, subkey, 0, kAccess, key.put());
    if (status != ERROR_SUCCESS) return status;
    for (;;) {
      wchar_t child[256];
      DWORD length = 256;
      status = RegEnumKeyExW(key.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS) return status;
      status = DeleteKeyTree(key.get(), child);
      if (status != ERROR_SUCCESS) return status;
    }
  }
  return DeleteKeyOnly(parent, subkey);
}

}  // namespace

// (root, subkey, value name) -> string (REG_SZ, REG_EXPAND_SZ as stored), number (REG_DWORD) or nil.
int Lua_RegQuery(lua_State* L) {
  const HKEY root = RootKey(qel::ArgUtf8(L, 1));
  const std::wstring subkey = qel::ArgString(L, 2);
  const std::wstring name = qel::ArgString(L, 3);

  qel::UniqueRegKey key;
  if (OpenKey(root, subkey, key) != ERROR_SUCCESS) {
    lua_pushnil(L);
    return 1;
  }
  DWORD type = 0;
  DWORD size = 0;
  // A missing value leaves the type 0 and gives nil below.
  RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);

  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // One unit more than the data, zeroed: the text ends at its first zero unit even when the
    // stored data carries no terminator.
    std::vector<wchar_t> text(size / 2 + 2, L'\0');
    DWORD bytes = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      lua_pushnil(L);
      return 1;
    }
    return qel::PushWide(L, std::wstring(text.data()));
  }
  if (type == REG_DWORD) {
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD) {
      lua_pushnil(L);
      return 1;
    }
    qel::PushUInt32(L, value);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

// (root, subkey, value name, type name, data, overwrite) -> true. Creates the key and writes the
// value; with overwrite false an existing value is left as it is.
int Lua_RegAdd(lua_State* L) {
  const HKEY root = RootKey(qel::ArgUtf8(L, 1));
  const std::wstring subkey = qel::ArgString(L, 2);
  const std::wstring name = qel::ArgString(L, 3);
  const std::string typeName = qel::ArgUtf8(L, 4);
  const bool overwrite = qel::ArgBool(L, 6);

  qel::UniqueRegKey key;
  if (root) {
    const LSTATUS status = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           kAccess, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(status));
      TraceFailure(L"RegCreateKeyEx failed!");
    }
  }
  if (!key) {
    return qel::PushBool(L, true);
  }
  if (!overwrite &&
      RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND) {
    return qel::PushBool(L, true);
  }

  LSTATUS status = ERROR_SUCCESS;
  bool written = true;
  if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
    // "REG_SZ" data is expanded (an expansion that does not fit the path buffer is stored empty,
    // never cut short); "REG_EXPAND_SZ" data is stored as it is, as type REG_SZ.
    const std::wstring text = typeName == "REG_SZ" ? qel::ArgPath(L, 5) : qel::ArgString(L, 5);
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  } else if (typeName == "REG_DWORD") {
    const DWORD value = qel::ArgUInt32(L, 5);
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof(value));
  } else if (typeName == "REG_BINARY") {
    const std::vector<BYTE> bytes = HexBytes(qel::ArgString(L, 5));
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY, bytes.empty() ? nullptr : bytes.data(),
                            static_cast<DWORD>(bytes.size()));
  } else {
    written = false;
  }
  if (written && status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    TraceFailure(L"RegSetValueEx failed!");
  }
  return qel::PushBool(L, true);
}

// (root, subkey [, value name]) -> true. With a third argument (nil counts) one value is deleted,
// an empty name meaning the default value; without it the key is deleted with all its subkeys.
int Lua_RegDel(lua_State* L) {
  const std::string rootName = qel::ArgUtf8(L, 1);
  const std::wstring rootWide = qel::ArgString(L, 1);
  const HKEY root = RootKey(rootName);
  const std::wstring subkey = qel::ArgString(L, 2);
  // The registry sees the names as C strings: a zero unit inside would make it act on a shorter
  // name (a subkey of "\0" would reach it as "", the root itself).
  const bool hasZero = subkey.find(L'\0') != std::wstring::npos;

  if (lua_gettop(L) >= 3) {
    const std::wstring name = qel::ArgString(L, 3);
    if (hasZero || name.find(L'\0') != std::wstring::npos) {
      TraceLine(L"Lua_RegDel: a name with a zero character is refused: %s, %s\r\n", subkey.c_str(), name.c_str());
      return qel::PushBool(L, true);
    }
    qel::UniqueRegKey key;
    if (OpenKey(root, subkey, key) == ERROR_SUCCESS) {
      RegDeleteValueW(key.get(), name.c_str());
      TraceLine(L"Delete Value %s, %s, %s", rootWide.c_str(), subkey.c_str(), name.c_str());
    }
    return qel::PushBool(L, true);
  }

  qel::UniqueRegKey rootKey;
  const LSTATUS opened = OpenKey(root, std::wstring(), rootKey);
  if (opened != ERROR_SUCCESS) {
    TraceLine(L"OpenKey %s failed, errcode: %ld\r\n", rootWide.c_str(), static_cast<long>(opened));
    return qel::PushBool(L, true);
  }
  // A subkey naming no key at all would open the root itself and delete everything below it.
  const bool namesAKey = !hasZero && subkey.find_first_not_of(L'\\') != std::wstring::npos;
  const LSTATUS status = namesAKey ? DeleteKeyTree(rootKey.get(), subkey.c_str()) : ERROR_INVALID_PARAMETER;
  if (status != ERROR_SUCCESS)
    TraceLine(L"DeleteSubKey %s failed, errcode: %ld", subkey.c_str(), static_cast<long>(status));
  return qel::PushBool(L, true);
}
