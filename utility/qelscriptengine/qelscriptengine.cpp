#include "qelscriptengine/qelscriptengine.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <lua.hpp>

#include "base/strconv.h"
#include "base/trace.h"
#include "qelscriptengine/hostfunctions.h"
#include "qelscriptengine/scriptlibraries.h"

namespace {

std::atomic<QELScriptEngine::ErrorReporter> g_errorReporter{&QELScriptEngine::ShowErrorBoxAndExit};

constexpr wchar_t kErrorBoxCaption[] = L":-( \x676F\x5177\xFF0C\x811A\x672C\x6267\x884C\x65F6\x53D1\x751F\x9519\x8BEF";
constexpr wchar_t kFeedbackRequest[] =
    L"\x8BF7\x5411\x6211\x4EEC\x53CD\x9988\x4EE5\x4E0A\x9519\x8BEF\x4FE1\x606F\xFF0C"
    L"\x4EE5\x4FBF\x6211\x4EEC\x6539\x5584\x4EA7\x54C1\x8D28\x91CF\xFF01";

void OpenStandardLibraries(lua_State* L) {
  static const luaL_Reg kLibraries[] = {
      {"_G", luaopen_base},          {LUA_LOADLIBNAME, luaopen_package}, {LUA_COLIBNAME, luaopen_coroutine},
      {LUA_TABLIBNAME, luaopen_table}, {LUA_IOLIBNAME, luaopen_io},     {LUA_OSLIBNAME, luaopen_os},
      {LUA_STRLIBNAME, luaopen_string}, {LUA_BITLIBNAME, luaopen_bit32}, {LUA_MATHLIBNAME, luaopen_math},
      {LUA_DBLIBNAME, luaopen_debug},  {nullptr, nullptr},
  };
  for (const luaL_Reg* lib = kLibraries; lib->func; ++lib) {
    luaL_requiref(L, lib->name, lib->func, 1);
    lua_pop(L, 1);
  }
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
  lua_pop(L, 1);
}

void AppendFormat(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return;
  out.append(buffer, static_cast<size_t>(written) < sizeof buffer ? static_cast<size_t>(written) : sizeof buffer - 1);
}

}  // namespace

QELScriptEngine& QELScriptEngine::Instance() {
  static QELScriptEngine engine;
  return engine;
}

QELScriptEngine::QELScriptEngine() {
  lua_State* L = luaL_newstate();
  if (!L) throw CreateError{static_cast<long>(E_FAIL)};
  OpenStandardLibraries(L);
  qel::OpenValueTypeLibraries(L);
  qel::CreateGLibTab(L);
  qel::RegisterHostFunctions(L);
  state_ = L;
}

QELScriptEngine::~QELScriptEngine() {
  if (state_) {
    lua_close(state_);
    state_ = nullptr;
  }
}

void QELScriptEngine::SetErrorReporter(ErrorReporter reporter) {
  g_errorReporter = reporter ? reporter : &QELScriptEngine::ShowErrorBoxAndExit;
}

void QELScriptEngine::ShowErrorBoxAndExit(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), kErrorBoxCaption, MB_ICONERROR | MB_OK);
  ExitProcess(0);
}

bool QELScriptEngine::DoResLua(const wchar_t* type, const wchar_t* name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, type);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  if (!loaded) {
    const DWORD lastError = GetLastError();
    TraceLine(L"LoadResource failed. Type : %s ID : %s\r\n", type, name);
    TraceLine(L"xm file:%hs\r\n", __FILE__);
    TraceLine(L"xm line:%d\r\n", __LINE__);
    TraceLine(L"xm err:%d\r\n", static_cast<int>(lastError));
    return false;
  }
  const void* data = LockResource(loaded);
  if (!data) {
    TraceFailure(L"LockResource failed.");
    FreeResource(loaded);
    return false;
  }
  const DWORD size = SizeofResource(module, info);
  if (size == 0) {
    TraceLine(L"ResSize == 0\r\n");
    FreeResource(loaded);
    return false;
  }
  const std::string chunkName = qel::WideToAnsi(name);
  const bool ok = RunScriptBuffer(static_cast<const char*>(data), size, chunkName.c_str());
  FreeResource(loaded);
  return ok;
}

bool QELScriptEngine::RunScriptBuffer(const char* data, size_t size, const char* chunkName) {
  lua_State* L = state_;
  if (luaL_loadbufferx(L, data, size, chunkName, nullptr) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    TraceLine(L"%s\r\n", qel::Utf8ToWide(message ? message : "").c_str());
    TraceLine(L"luaL_loadbuffer failed!\r\n");
    lua_pop(L, 1);
    return false;
  }
  if (ProtectedCall(L, 0, 0) != LUA_OK) {  // an error the handler did not see (out of memory)
    const char* message = lua_tostring(L, -1);
    TraceLine(L"%s\r\n", qel::Utf8ToWide(message ? message : "").c_str());
    lua_pop(L, 1);
    return false;
  }
  return true;
}

void QELScriptEngine::CallScriptEvent(const char* name) {
  lua_State* L = state_;
  lua_getglobal(L, name);
  if (lua_type(L, -1) == LUA_TFUNCTION) {
    if (ProtectedCall(L, 0, 0) != LUA_OK) lua_pop(L, 1);  // an error the handler did not see
  } else {
    lua_pop(L, 1);
  }
}

std::wstring QELScriptEngine::GetGlobalString(const char* name) {
  lua_State* L = state_;
  lua_getglobal(L, name);
  std::wstring out;
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    out = qel::Utf8ToWide(std::string_view(text, length));
  }
  lua_pop(L, 1);
  return out;
}

int32_t QELScriptEngine::GetGlobalInteger(const char* name) {
  lua_State* L = state_;
  lua_getglobal(L, name);
  const int32_t value = static_cast<int32_t>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return value;
}

bool QELScriptEngine::GetGlobalBool(const char* name) {
  lua_State* L = state_;
  lua_getglobal(L, name);
  const bool value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}

void QELScriptEngine::SetGlobalString(const char* name, const std::wstring& text) {
  const std::string utf8 = qel::WideToUtf8(text);
  lua_pushlstring(state_, utf8.data(), utf8.size());
  lua_setglobal(state_, name);
}

void QELScriptEngine::SetGlobalBool(const char* name, bool value) {
  lua_pushboolean(state_, value ? 1 : 0);
  lua_setglobal(state_, name);
}

void QELScriptEngine::SetGlobalNumber(const char* name, double value) {
  lua_pushnumber(state_, value);
  lua_setglobal(state_, name);
}

int ProtectedCall(lua_State* L, int argCount, int resultCount) {
  const int base = lua_gettop(L) - argCount;
  lua_pushcfunction(L, ScriptErrorHandler);
  lua_insert(L, base);
  const int status = lua_pcall(L, argCount, resultCount, base);
  lua_remove(L, base);
  return status;
}

int ScriptErrorHandler(lua_State* L) {
  std::string text;
  AppendFormat(text, "%s\n", lua_tostring(L, 1) ? lua_tostring(L, 1) : "(null)");
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "nSlu", &ar)) break;
    if (level == 0) text += "      <call stack>\n";
    const char* prefix = level == 0 ? "-> | " : "--  | ";
    if (ar.name) {
      AppendFormat(text, "%s%s() : line %d [%s : line %d]\n", prefix, ar.name, ar.currentline, ar.source,
                   ar.linedefined);
    } else {
      AppendFormat(text, "%sunknown : line %d [%s : line %d]\n", prefix, ar.currentline, ar.source, ar.linedefined);
    }
  }
  std::wstring message = qel::AnsiToWide(text);
  message += kFeedbackRequest;
  g_errorReporter.load()(message);
  ExitProcess(0);  // a reporter must not return
}

// ---------------------------------------------------------------- ScriptCallback

ScriptCallback ScriptCallback::FromStackTop(lua_State* L) {
  ScriptCallback callback;
  if (lua_type(L, -1) == LUA_TFUNCTION) {
    callback.state_ = L;
    callback.ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  return callback;
}

ScriptCallback::~ScriptCallback() { Release(); }

ScriptCallback::ScriptCallback(ScriptCallback&& other) noexcept : state_(other.state_), ref_(other.ref_) {
  other.ref_ = LUA_NOREF;
}

ScriptCallback& ScriptCallback::operator=(ScriptCallback&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = other.state_;
    ref_ = other.ref_;
    other.ref_ = LUA_NOREF;
  }
  return *this;
}

void ScriptCallback::Release() {
  if (ref_ >= 0 && state_) luaL_unref(state_, LUA_REGISTRYINDEX, ref_);
  ref_ = LUA_NOREF;
}

int32_t ScriptCallback::Call(const std::wstring& path, uint32_t code) {
  if (!IsValid()) return 0;
  lua_State* L = state_;
  const int height = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  const std::string utf8 = qel::WideToUtf8(path);
  lua_pushlstring(L, utf8.data(), utf8.size());
  lua_pushnumber(L, static_cast<lua_Number>(code));
  if (ProtectedCall(L, 2, 1) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    TraceLine(L"%s\r\n", qel::Utf8ToWide(message ? message : "").c_str());
    lua_settop(L, height);
    return 2;
  }
  const int32_t result = static_cast<int32_t>(lua_tointeger(L, -1));
  lua_settop(L, height);
  return result;
}

void ScriptCallback::Call(const std::wstring& path) {
  if (!IsValid()) return;
  lua_State* L = state_;
  const int height = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  const std::string utf8 = qel::WideToUtf8(path);
  lua_pushlstring(L, utf8.data(), utf8.size());
  if (ProtectedCall(L, 1, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    TraceLine(L"%s\r\n", qel::Utf8ToWide(message ? message : "").c_str());
  }
  lua_settop(L, height);
}

// ---------------------------------------------------------------- paths

std::wstring ExpandEnvPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), buffer, MAX_PATH);
  if (needed == 0 || needed > MAX_PATH) return std::wstring();
  return std::wstring(buffer);
}
