#pragma once
// Kept for files that have not moved to the boundary header yet.
#include "qelscriptengine/hostboundary.h"
