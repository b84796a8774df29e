#pragma once
// Keeps libraries loaded by name out of the executable's own folder: a downloaded installer sits
// in a folder that anyone may drop DLLs into. Libraries named by full path still load.
void RestrictDllSearchPath();
