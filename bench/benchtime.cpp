// benchtime.exe FOLDER OUTPUT COMMAND-LINE
// Runs COMMAND-LINE with FOLDER as its working folder and its standard output and error going to
// the file OUTPUT, waits for it, and prints "elapsed_ms=... exit=...": the wall time from process
// creation to its end.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fputs("usage: benchtime.exe FOLDER OUTPUT COMMAND-LINE\n", stderr);
    return 2;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot create the output file (error %lu)\n", GetLastError());
    return 2;
  }
  std::wstring command = argv[3];
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = output;
  si.hStdError = output;
  PROCESS_INFORMATION pi = {};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, argv[1], &si, &pi)) {
    fprintf(stderr, "cannot start the command (error %lu)\n", GetLastError());
    CloseHandle(output);
    return 2;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  DWORD exitCode = 0;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(output);
  printf("elapsed_ms=%.1f exit=%lu\n",
         1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
         exitCode);
  return 0;
}
