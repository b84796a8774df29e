// Host functions: registry.
#include "qelscriptengine/hostfunctions.h"
