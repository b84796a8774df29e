#pragma once
// The process's one Lua state: standard libraries, the installer's script library, script
// resources, script events and the fatal script-error reaction.
#include <cstdint>
#include <string>

struct lua_State;

class QELScriptEngine {
 public:
  // Returns the engine, constructing it on first use. A state that cannot be created is raised
  // as QELScriptEngine::CreateError.
  static QELScriptEngine& Instance();
  ~QELScriptEngine();
  QELScriptEngine(const QELScriptEngine&) = delete;
  QELScriptEngine& operator=(const QELScriptEngine&) = delete;

  struct CreateError {};

  lua_State* State() const { return state_; }

  // Runs the resource `name` of type `type` from the process's own module; true when it was found,
  // compiled and ran without error.
  bool DoResLua(const wchar_t* type, const wchar_t* name);
  // Compiles `size` bytes as one chunk (text or binary) named `chunkName` (ANSI) and runs it.
  bool RunScriptBuffer(const char* data, size_t size, const char* chunkName);
  // Runs the global function `name` if there is one; results are discarded.
  void CallScriptEvent(const char* name);

  std::wstring GetGlobalString(const char* name);
  int32_t GetGlobalInteger(const char* name);
  bool GetGlobalBool(const char* name);
  void SetGlobalString(const char* name, const std::wstring& text);
  void SetGlobalBool(const char* name, bool value);
  void SetGlobalNumber(const char* name, double value);

  // Where the error text built by ScriptErrorHandler goes. The installer's reporter shows the
  // error box and ends the process with exit code 0; a reporter must not return.
  using ErrorReporter = void (*)(const std::wstring& text);
  static void SetErrorReporter(ErrorReporter reporter);
  static void ShowErrorBoxAndExit(const std::wstring& text);

 private:
  QELScriptEngine();
  lua_State* state_ = nullptr;
};

// Calls the function on top of the stack (below it its `argCount` arguments) in protected mode
// with ScriptErrorHandler as message handler. Returns the call status (0 on success).
int ProtectedCall(lua_State* L, int argCount, int resultCount);

// Message handler for script errors: builds the error text with the call stack and hands it to
// the engine's reporter, which ends the process. Never returns.
int ScriptErrorHandler(lua_State* L);

// A script function handed to a host function, pinned in the Lua registry for that host call.
class ScriptCallback {
 public:
  ScriptCallback() = default;
  // Pops the value on top of the stack into the registry when it is a function; otherwise the
  // stack is left as it is and the callback stays empty.
  static ScriptCallback FromStackTop(lua_State* L);
  ~ScriptCallback();
  ScriptCallback(ScriptCallback&& other) noexcept;
  ScriptCallback& operator=(ScriptCallback&& other) noexcept;
  ScriptCallback(const ScriptCallback&) = delete;
  ScriptCallback& operator=(const ScriptCallback&) = delete;

  bool IsValid() const { return ref_ >= 0; }
  // (path, code) -> the function's first result by the integer conversion; 2 when the call failed
  // without reaching the error handler.
  int32_t Call(const std::wstring& path, uint32_t code);
  // (path) -> nothing.
  void Call(const std::wstring& path);

 private:
  void Release();
  lua_State* state_ = nullptr;
  int ref_ = -2;  // LUA_NOREF
};
