#include "base/qelprocesstoolhelp.h"
