#include "qelscriptengine/qelscriptengine.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <lua.hpp>

#include "base/processexit.h"
#include "base/resourceloader.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "qelscriptengine/hostboundary.h"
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

// Appends one line formatted into a 1,024-byte buffer. A line that does not fit is cut before its
// line end, at a character boundary, and keeps the line end.
void AppendLine(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return;
  size_t length = static_cast<size_t>(written);
  if (length >= sizeof buffer) {
    length = sizeof buffer - 2;
    while (length > 0 && (static_cast<unsigned char>(buffer[length]) & 0xC0) == 0x80) --length;
    buffer[length++] = '\n';
  }
  out.append(buffer, length);
}

// Script texts are UTF-8; a text that is not valid UTF-8 is read in the ANSI code page.
std::wstring ErrorTextToWide(const std::string& text) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0 ||
      text.empty())
    return qel::Utf8ToWide(text);
  return qel::AnsiToWide(text);
}

// The error text of ScriptErrorHandler: the error value, the call stack and the feedback request.
std::wstring BuildErrorText(lua_State* L, const char* message) {
  std::string text;
  AppendLine(text, "%s\n", message ? message : "(null)");
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "nSlu", &ar)) break;
    if (level == 0) text += "      <call stack>\n";
    const char* prefix = level == 0 ? "-> | " : "--  | ";
    if (ar.name) {
      AppendLine(text, "%s%s() : line %d [%s : line %d]\n", prefix, ar.name, ar.currentline, ar.source,
                 ar.linedefined);
    } else {
      AppendLine(text, "%sunknown : line %d [%s : line %d]\n", prefix, ar.currentline, ar.source, ar.linedefined);
    }
  }
  return ErrorTextToWide(text) + kFeedbackRequest;
}

// Bodies of the protected global accessors and events: argument 1 is the global's name, argument
// 2 what the accessor needs (both light userdata).
int ReadGlobal(lua_State* L) {
  lua_getglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
  return 1;
}

int ReadGlobalText(lua_State* L) {
  lua_getglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
  // A number is turned into its text here, where a memory error is caught.
  if (lua_type(L, -1) == LUA_TNUMBER) lua_tolstring(L, -1, nullptr);
  return 1;
}

int WriteGlobalText(lua_State* L) {
  const std::string* text = static_cast<const std::string*>(lua_touserdata(L, 2));
  lua_pushlstring(L, text->data(), text->size());
  lua_setglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
  return 0;
}

int WriteGlobalBool(lua_State* L) {
  lua_pushboolean(L, *static_cast<const bool*>(lua_touserdata(L, 2)) ? 1 : 0);
  lua_setglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
  return 0;
}

int RunEvent(lua_State* L) {
  lua_getglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
  if (lua_type(L, -1) == LUA_TFUNCTION) lua_call(L, 0, 0);
  return 0;
}

// Runs `body(name, extra)` under ProtectedCall, so that a raising metamethod of the globals table
// ends in the script-error box like any script error. A failure that the error handler did not
// see (a memory error) is traced and popped; false then, and nothing is left on the stack.
bool CallProtected(lua_State* L, lua_CFunction body, const char* name, const void* extra, int results) {
  lua_pushcfunction(L, body);
  lua_pushlightuserdata(L, const_cast<char*>(name));
  lua_pushlightuserdata(L, const_cast<void*>(extra));
  if (ProtectedCall(L, 2, results) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    TraceLine(L"%s\r\n", qel::Utf8ToWide(message ? message : "").c_str());
    lua_pop(L, 1);
    return false;
  }
  return true;
}

}  // namespace

QELScriptEngine& QELScriptEngine::Instance() {
  static QELScriptEngine engine;
  return engine;
}

QELScriptEngine::QELScriptEngine() {
  lua_State* L = luaL_newstate();
  if (!L) throw CreateError{};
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
  qel::EndProcess(0);
}

bool QELScriptEngine::DoResLua(const wchar_t* type, const wchar_t* name) {
  // The loader traces a resource that cannot be found, loaded or locked.
  const qel::ModuleResource resource = qel::LoadModuleResource(nullptr, type, name);
  if (!resource) return false;
  if (resource.size == 0) {
    TraceLine(L"ResSize == 0\r\n");
    return false;
  }
  const std::string chunkName = qel::WideToAnsi(name);
  return RunScriptBuffer(static_cast<const char*>(resource.bytes), resource.size, chunkName.c_str());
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

void QELScriptEngine::CallScriptEvent(const char* name) { CallProtected(state_, RunEvent, name, nullptr, 0); }

std::wstring QELScriptEngine::GetGlobalString(const char* name) {
  lua_State* L = state_;
  if (!CallProtected(L, ReadGlobalText, name, nullptr, 1)) return {};
  std::wstring out;
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    out = qel::Utf8ToWide(std::string_view(text, length));
  }
  lua_pop(L, 1);
  return out;
}

int32_t QELScriptEngine::GetGlobalInteger(const char* name) {
  lua_State* L = state_;
  if (!CallProtected(L, ReadGlobal, name, nullptr, 1)) return 0;
  const int32_t value = static_cast<int32_t>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return value;
}

bool QELScriptEngine::GetGlobalBool(const char* name) {
  lua_State* L = state_;
  if (!CallProtected(L, ReadGlobal, name, nullptr, 1)) return false;
  const bool value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}

void QELScriptEngine::SetGlobalString(const char* name, const std::wstring& text) {
  const std::string utf8 = qel::WideToUtf8(text);
  CallProtected(state_, WriteGlobalText, name, &utf8, 0);
}

void QELScriptEngine::SetGlobalBool(const char* name, bool value) {
  CallProtected(state_, WriteGlobalBool, name, &value, 0);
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
  // Runs inside Lua's error handling: no C++ exception may leave it.
  try {
    const std::wstring message = BuildErrorText(L, lua_tostring(L, 1));
    g_errorReporter.load()(message);
  } catch (...) {
    TraceLine(L"ScriptErrorHandler: out of memory!\r\n");
    try {
      g_errorReporter.load()(kFeedbackRequest);
    } catch (...) {
    }
  }
  qel::EndProcess(0);  // a reporter must not return
}

// ---------------------------------------------------------------- ScriptCallback

ScriptCallback ScriptCallback::FromStackTop(lua_State* L) {
  ScriptCallback callback;
  // With no arguments index -1 would be the host function's own slot.
  if (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TFUNCTION) {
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
  // The path is pushed in protected mode: the caller holds C++ objects.
  if (!qel::PushWideProtected(L, path.data(), path.size()) ||
      (lua_pushnumber(L, static_cast<lua_Number>(code)), ProtectedCall(L, 2, 1) != LUA_OK)) {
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
  if (!qel::PushWideProtected(L, path.data(), path.size()) || ProtectedCall(L, 1, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    TraceLine(L"%s\r\n", qel::Utf8ToWide(message ? message : "").c_str());
  }
  lua_settop(L, height);
}
