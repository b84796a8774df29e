#pragma once
// The install run behind the dialog's progress and completion views: the worker thread, the
// paced progress bar, the messages to the caller's listening window and to a running copy of the
// application, the companion marker and the start of the installed application.
#include <windows.h>

#include <cstdint>
#include <string>

// Posted by the worker to the dialog when the install events have finished.
inline constexpr UINT kInstallDoneMessage = 11032;
// Sent to a running copy of the application before the install events run.
inline constexpr UINT kAppInstallStartingMessage = 3023;
inline constexpr wchar_t kAppWindowClass[] = L"DODaduZizudaDer";
inline constexpr wchar_t kAppWindowName[] = L"QMRecordWnd_ZaVo";

// ---- progress pacing: the bar climbs on a timer and waits below its maximum for the worker
inline constexpr UINT kProgressTimerId = 1990;
inline constexpr UINT kProgressIntervalMs = 300;
inline constexpr int kProgressStep = 2;
inline constexpr UINT kAnimationTimerId = 1989;

// The bar's value after one timer step: `value` + 2 while that stays below `maximum`.
int NextProgressValue(int value, int maximum);
// "安装中...  (N％)".
std::wstring ProgressLabelText(int value);
// The pacing value published to the scripts for a payload of `payloadBytes`.
uint32_t ProgressElapse(uint64_t payloadBytes);
// Size of the payload resource ("_7Z", "APP.7Z") of `module`; 0 when it is missing.
uint64_t PayloadResourceSize(HMODULE module);
// The progress view's background image for animation frame `index`.
std::wstring AnimationImageName(int index);

// Writes the bar's position to `global_install_progress_pos` when no event runs on another
// thread; never waits. Returns whether the position was written.
bool PublishProgressPosition(int value);

// ---- worker
// Thread function (for _beginthreadex): tells a running application that an install starts,
// runs QELSE_OnInstall and QELSE_BeforeComplete, then posts kInstallDoneMessage to `dialog`.
unsigned __stdcall InstallWorker(void* dialog);
// Starts InstallWorker for `dialog` on a thread that nobody waits for. False when the thread
// could not be created.
bool StartInstallWorker(HWND dialog);

// ---- completion
// Shows `window` normally and makes it the foreground window.
void BringToFront(HWND window);
// True when the installer's file name asks for the companion marker ("@ung").
bool CompanionMarkerWanted(const std::wstring& moduleFileName);
// Folder of the companion product's configuration (ending in "\"), created when missing.
std::wstring CompanionConfigFolder(HWND owner);
// Writes the companion marker when the installer's own file name asks for it.
void WriteCompanionMarkerIfWanted(HWND owner);
// Starts `folder`\`fileName` with `parameters`: through the desktop shell when `explorerLevel`,
// otherwise with the default verb. Failures are traced and ignored.
void LaunchInstalledApplication(const std::wstring& folder, const std::wstring& fileName,
                                const std::wstring& parameters, bool explorerLevel);
