// DllManager, GLibTab and calls into DLL exports.
#include "qelscriptengine/nativebridge.h"
