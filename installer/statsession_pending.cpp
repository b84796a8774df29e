// Stand-in while the statistics module is not part of the build: no reports are made.
#include "statsession.h"

#include "base/trace.h"

void BeginStatistics() { TraceLine(L"statistics module not built\r\n"); }
void ReportInstallOptions(bool, bool) {}
void EndStatistics() {}
