// The dialog-driven run: skin, DPI awareness, libcurl and statistics, the install dialog and its
// message loop.
#include <windows.h>

#include <memory>

#include "base/dllsearch.h"
#include "base/scoped.h"
#include "base/trace.h"
#include "dlginstall.h"
#include "entry.h"
#include "statsession.h"
#include "ui/uilib.h"

namespace {

constexpr int kSkinResourceId = 249;
constexpr wchar_t kSkinResourceType[] = L"ZIP";
constexpr DWORD kDialogStyle = 0x96C80000;  // popup, visible, clip siblings and children, caption, system menu
constexpr DWORD kDialogExStyle = WS_EX_WINDOWEDGE;

struct SkinBytes {
  const void* data = nullptr;
  DWORD size = 0;
};

// The skin archive in the module's resources. Resource memory stays valid for the process's life.
bool LoadSkinResource(HINSTANCE instance, SkinBytes& skin) {
  HRSRC info = FindResourceW(instance, MAKEINTRESOURCEW(kSkinResourceId), kSkinResourceType);
  HGLOBAL loaded = info ? LoadResource(instance, info) : nullptr;
  if (!loaded) {
    TraceFailure(L"skin resource ZIP 249 cannot be found or loaded.");
    return false;
  }
  const void* data = LockResource(loaded);
  if (!data) {
    TraceFailure(L"LockResource failed.");
    return false;
  }
  const DWORD size = SizeofResource(instance, info);
  if (size == 0) {
    TraceLine(L"ResSize == 0\r\n");
    return false;
  }
  skin.data = data;
  skin.size = size;
  return true;
}

void MakeProcessDpiAware() {
  qel::UniqueModule shcore(LoadLibraryW(L"Shcore.dll"));
  if (!shcore) return;
  using SetAwarenessFn = HRESULT(WINAPI*)(int);
  auto setAwareness = reinterpret_cast<SetAwarenessFn>(GetProcAddress(shcore.get(), "SetProcessDpiAwareness"));
  if (setAwareness) setAwareness(2 /* PROCESS_PER_MONITOR_DPI_AWARE */);
}

}  // namespace

void RunInteractive(const InstallerContext& context) {
  using qel::DuiLib::CPaintManagerUI;
  // The image codecs behind GDI+ load the property system by name.
  PreloadSystemLibraries({L"propsys.dll", L"windowscodecs.dll"});
  CPaintManagerUI::SetInstance(context.instance);
  SkinBytes skin;
  if (!LoadSkinResource(context.instance, skin)) return;
  if (!CPaintManagerUI::SetResourceZip(skin.data, skin.size, L"")) {
    // The layout cannot be read from an archive that does not open: the framework's box and
    // exit code 1 follow when the dialog builds its layout.
    TraceLine(L"the skin archive does not open\r\n");
  }
  MakeProcessDpiAware();
  BeginStatistics();

  auto dialog = std::make_unique<CDlgInstall>();
  dialog->SetListenWindow(context.listenWindow);
  if (dialog->Create(nullptr, L"", kDialogStyle, kDialogExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT)) {
    CPaintManagerUI::MessageLoop();
  }

  CPaintManagerUI::Term();
  EndStatistics();
  MoveFileExW(context.logPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  dialog.reset();
}
