// Host functions: payload extraction and embedded resources.
#include "qelscriptengine/hostfunctions.h"
