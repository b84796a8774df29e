/*
 * Lists each host function wrapped in Guarded with its failure policy, installs them as script
 * globals in that order, and maps a wrapper back to its script name for failure traces. Guarded
 * passes its own address, &Guarded<Body, Failure>, which is the pointer the table stores, so
 * TraceHostFunctionFailure finds the entry by comparing pointers. Each entry chooses its policy:
 * false for some functions, nil for the rest.
 */
#include "qelscriptengine/hostfunctions.h"

#include "base/trace.h"
#include "qelscriptengine/hostboundary.h"

namespace qel {
namespace {

constexpr OnFailure kFalse = OnFailure::kFalse;
constexpr OnFailure kNil = OnFailure::kNil;

// The script interface's host functions in their registration order.
const luaL_Reg kHostFunctions[] = {
    {"Lua_UnCompress7z", Guarded<Lua_UnCompress7z, kFalse>},
    {"Lua_RegSvr32", Guarded<Lua_RegSvr32, kFalse>},
    {"Lua_RegistDll", Guarded<Lua_RegistDll, kFalse>},
    {"Lua_RegQuery", Guarded<Lua_RegQuery, kNil>},
    {"Lua_RegAdd", Guarded<Lua_RegAdd, kFalse>},
    {"Lua_RegDel", Guarded<Lua_RegDel, kFalse>},
    {"Lua_CreateShortcut", Guarded<Lua_CreateShortcut, kFalse>},
    {"Lua_CreateDirectory", Guarded<Lua_CreateDirectory, kFalse>},
    {"Lua_CopyFile", Guarded<Lua_CopyFile, kFalse>},
    {"Lua_MoveFile", Guarded<Lua_MoveFile, kFalse>},
    {"Lua_RenameFile", Guarded<Lua_RenameFile, kFalse>},
    {"Lua_DeleteFile", Guarded<Lua_DeleteFile, kFalse>},
    {"Lua_DeleteFileEx", Guarded<Lua_DeleteFileEx, kFalse>},
    {"Lua_Exec", Guarded<Lua_Exec, kFalse>},
    {"Lua_ExplorerExec", Guarded<Lua_ExplorerExec, kFalse>},
    {"Lua_TaskKill", Guarded<Lua_TaskKill, kFalse>},
    {"Lua_SCM", Guarded<Lua_SCM, kFalse>},
    {"Lua_RegVarByCSIDL", Guarded<Lua_RegVarByCSIDL, kFalse>},
    {"Lua_ExtractResource", Guarded<Lua_ExtractResource, kFalse>},
    {"Lua_GetOSVersion", Guarded<Lua_GetOSVersion, kNil>},
    {"Lua_Logout", Guarded<Lua_Logout, kNil>},
    {"Lua_MsgBox", Guarded<Lua_MsgBox, kNil>},
    {"Lua_DelFileRecursive", Guarded<Lua_DelFileRecursive, kFalse>},
    {"Lua_DelFileRecursiveEx", Guarded<Lua_DelFileRecursiveEx, kFalse>},
    {"Lua_DeleteFileAfterReboot", Guarded<Lua_DeleteFileAfterReboot, kFalse>},
    {"Lua_IsWow64", Guarded<Lua_IsWow64, kFalse>},
    {"Lua_GetProcessId", Guarded<Lua_GetProcessId, kNil>},
    {"Lua_ExitWindows", Guarded<Lua_ExitWindows, kFalse>},
    {"Lua_GetModuleFileName", Guarded<Lua_GetModuleFileName, kNil>},
    {"Lua_GetCommandLineArgv", Guarded<Lua_GetCommandLineArgv, kNil>},
    {"Lua_EnablePrivilege", Guarded<Lua_EnablePrivilege, kFalse>},
    {"Lua_GetTempFileName", Guarded<Lua_GetTempFileName, kNil>},
    {"Lua_GetTempPath", Guarded<Lua_GetTempPath, kNil>},
    {"Lua_ExpandEnv", Guarded<Lua_ExpandEnv, kNil>},
    {"Lua_GetImagePathByPid", Guarded<Lua_GetImagePathByPid, kNil>},
    {"Lua_GetDriverInstallPath", Guarded<Lua_GetDriverInstallPath, kNil>},
    {"Lua_KillAllTaskByName", Guarded<Lua_KillAllTaskByName, kFalse>},
    {"Lua_PathFileExists", Guarded<Lua_PathFileExists, kFalse>},
    {"Lua_PathYetAnotherMakeUniqueName", Guarded<Lua_PathYetAnotherMakeUniqueName, kNil>},
    {"Lua_ShellExec", Guarded<Lua_ShellExec, kFalse>},
    {nullptr, nullptr},
};

}  // namespace

// Every host function runs behind Guarded: a C++ exception (memory exhaustion on a huge argument)
// or a failed protected push never unwinds into Lua; it is traced here and the call answers false,
// or nil for the functions whose results are not truth values.
void TraceHostFunctionFailure(lua_CFunction function) {
  // "?" stays when no entry matches. The loop always runs through the whole table up to the null
  // sentinel, and the trace reports out of memory for every kind of failure.
  const char* name = "?";
  for (const luaL_Reg* entry = kHostFunctions; entry->name; ++entry)
    if (entry->func == function) name = entry->name;
  TraceLine(L"Fun:%hs, Description: out of memory!\r\n", name);
}

// Sets one global per entry until the null-named sentinel; a later entry with a name already set
// would replace it. These Lua calls can raise, and no C++ object lives here for a raise to skip.
void RegisterHostFunctions(lua_State* L) {
  for (const luaL_Reg* entry = kHostFunctions; entry->name; ++entry) {
    lua_pushcfunction(L, entry->func);
    lua_setglobal(L, entry->name);
  }
}

}  // namespace qel
