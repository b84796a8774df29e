/*
 * Keeps one process-wide exit hook atomically; EndProcess calls it, then falls back to
 * ExitProcess.
 */
#include "base/processexit.h"

#include <atomic>

namespace qel {
namespace {
std::atomic<ExitHook> g_exitHook{nullptr};
}  // namespace

void SetExitHook(ExitHook hook) { g_exitHook = hook; }

void EndProcess(UINT exitCode) {
  if (ExitHook hook = g_exitHook.load()) hook(exitCode);
  ExitProcess(exitCode);
}

}  // namespace qel
