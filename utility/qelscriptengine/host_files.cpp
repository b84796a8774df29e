// Host functions: files and folders.
#include "qelscriptengine/hostfunctions.h"
