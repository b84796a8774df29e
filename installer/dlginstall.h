#pragma once
// The install dialog: a start view (licence, folder, two options), a progress view while the
// worker runs the install events, and a completion view that starts the installed application.
#include <windows.h>

#include <string>

#include "ui/uilib.h"

class CDlgInstall : public qel::DuiLib::WindowImplBase {
 public:
  CDlgInstall() = default;
  ~CDlgInstall() override = default;

  // The caller's window that is told when the install has finished (0: none).
  void SetListenWindow(HWND window) { listenWindow_ = window; }

  void OnCloseClicked(qel::DuiLib::TNotifyUI& msg);
  void OnLicenceLinkClicked(qel::DuiLib::TNotifyUI& msg);
  void OnInstallClicked(qel::DuiLib::TNotifyUI& msg);
  void OnSelectPathClicked(qel::DuiLib::TNotifyUI& msg);
  void OnStartClicked(qel::DuiLib::TNotifyUI& msg);
  void OnLicenceChanged(qel::DuiLib::TNotifyUI& msg);
  void OnTimer(qel::DuiLib::TNotifyUI& msg) override;

  DUI_DECLARE_MESSAGE_MAP(CDlgInstall)

 protected:
  LPCWSTR GetWindowClassName() const override;
  std::wstring GetSkinFile() override { return L"Layout/Layout.xml"; }
  void InitWindow() override { BindControls(); }
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  enum class Stage {
    Choosing,      // start view
    Starting,      // the install was confirmed; QELSE_BeforeInstall runs on this thread
    Installing,    // the worker runs the install events
    WorkerDone,    // the worker has finished; the next progress step completes
    Completed,     // completion view
    Closing,       // the application was started; the window closes
  };

  void BindControls();
  void ApplyMonitorScale();
  void PrepareStartView();
  bool CheckInstallFolder(const std::wstring& path, const wchar_t* refusal);
  void WriteOptionGlobals();
  void ReportOptions();
  void StartInstall();
  void OnProgressStep();
  void OnAnimationStep();
  void UpdateProgressLabel();
  void CompleteInstall();
  void LaunchAndClose();

  HWND listenWindow_ = nullptr;
  Stage stage_ = Stage::Choosing;
  bool painted_ = false;          // the first paint has been traced
  ULONGLONG installStartTick_ = 0;
  bool holdTraced_ = false;       // the bar's wait below its maximum has been traced

  qel::DuiLib::CTabLayoutUI* tabMain_ = nullptr;
  qel::DuiLib::CVerticalLayoutUI* initView_ = nullptr;
  qel::DuiLib::CVerticalLayoutUI* installView_ = nullptr;
  qel::DuiLib::CVerticalLayoutUI* updateView_ = nullptr;
  qel::DuiLib::CVerticalLayoutUI* completeView_ = nullptr;
  qel::DuiLib::CVerticalLayoutUI* infoTipView_ = nullptr;
  qel::DuiLib::CHorizontalLayoutUI* captionButtons_ = nullptr;
  qel::DuiLib::CButtonUI* installButton_ = nullptr;
  qel::DuiLib::CRichEditUI* pathEdit_ = nullptr;
  qel::DuiLib::COptionUI* desktopOption_ = nullptr;
  qel::DuiLib::COptionUI* autoStartOption_ = nullptr;
  qel::DuiLib::COptionUI* licenceOption_ = nullptr;
  qel::DuiLib::CProgressUI* progress_ = nullptr;
  qel::DuiLib::CLabelUI* progressLabel_ = nullptr;
  qel::DuiLib::CButtonUI* startButton_ = nullptr;
};
