// Script value types AString, WString and RawBuffer.
#include "qelscriptengine/valuetypes.h"
