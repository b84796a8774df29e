// Drives the statistics module as the installer does, from a folder the test chooses:
//   statmoduleprobe.exe REGKEY DISPATCHHOST run ACTION...   Init, PostAction each, Uninit once
//                                                           they have run
//   statmoduleprobe.exe REGKEY DISPATCHHOST drop ACTION     Init, PostAction while the worker is
//                                                           busy, Uninit at once
// Prints "init=0|1", "loaded=0|1", then "done".
#include <windows.h>

#include <cstdio>
#include <future>
#include <string>

#include "stat/qmstatmodule.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  auto module = qel::QMStatModule::Instance();
  const bool ready = module->Init(argv[1], argv[2], L"");
  printf("init=%d\nloaded=%d\n", ready ? 1 : 0, module->LibraryLoaded() ? 1 : 0);
  fflush(stdout);
  const std::wstring mode = argv[3];
  if (mode == L"run") {
    for (int i = 4; i < argc; ++i) module->PostAction(_wtoi(argv[i]));
    // Reports not yet started when Uninit comes are dropped: wait until the worker is past them,
    // as an install gives it time to be.
    std::promise<void> reached;
    module->AddTask(std::make_shared<qel::EasyTask0>([&reached] { reached.set_value(); }));
    reached.get_future().wait();
  } else if (mode == L"drop" && argc > 4) {
    std::promise<void> entered;
    module->AddTask(std::make_shared<qel::EasyTask0>([&entered] {
      entered.set_value();
      Sleep(300);
    }));
    entered.get_future().wait();
    module->PostAction(_wtoi(argv[4]));
  } else {
    return 2;
  }
  module->Uninit();
  printf("done\n");
  return 0;
}
