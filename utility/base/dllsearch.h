#pragma once
#include <initializer_list>

// Keeps libraries loaded by name out of the executable's own folder: a downloaded installer sits
// in a folder that anyone may drop DLLs into. Libraries named by full path still load.
void RestrictDllSearchPath();

// Loads system libraries from the system folder and keeps them for the life of the process. A
// system library that another one loads as its own dependency by name (propsys for the image
// codecs) is then found already loaded instead of being looked up beside the executable.
void PreloadSystemLibraries(std::initializer_list<const wchar_t*> names);
