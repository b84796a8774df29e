#include "base/trace.h"
#include "entry.h"

void RunInteractive(const InstallerContext& context) {
  // The install dialog is not part of this build yet: an interactive run ends here.
  TraceLine(L"interactive run is not available in this build\r\n");
}
