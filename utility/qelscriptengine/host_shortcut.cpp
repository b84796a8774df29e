// Host functions: shortcuts and COM registration.
#include "qelscriptengine/hostfunctions.h"
