#pragma once
// libcurl's global state and the statistics module for the length of an interactive run, and the
// report of the user's install options.

// curl_global_init, then the statistics module's initialisation (library, identity, dispatch).
void BeginStatistics();
// Queues the two option reports: desktop shortcut (25103/25104), then start with Windows
// (25105/25106).
void ReportInstallOptions(bool desktopShortcut, bool startWithWindows);
// The statistics module's shutdown (joins its worker), then curl_global_cleanup.
void EndStatistics();
