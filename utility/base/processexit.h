#pragma once
// Ending the process from library code. The program (installer, script runner, uninstaller) sets
// the hook; library code (the script-error box, the locked-file box's Abort) calls EndProcess and
// never ExitProcess itself, so that a program can close its window cleanly first.
#include <windows.h>

namespace qel {

using ExitHook = void (*)(UINT exitCode);

// Sets the hook (null: the default, ExitProcess). The hook must not return.
void SetExitHook(ExitHook hook);
// Calls the hook; ExitProcess should it return.
[[noreturn]] void EndProcess(UINT exitCode);

}  // namespace qel
