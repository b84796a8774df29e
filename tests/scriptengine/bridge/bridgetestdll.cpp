// A library for the native bridge tests. Exports are undecorated (linked with --kill-at).
//
// StdSumN / CdeclSumN (N = 0..8) return Mix(N; a1..aN): h = N, then h = h * 31 + ai for each
// argument in order (mod 2^32), so a result shows every argument's value and position.
#include <windows.h>

#include <cstdint>
#include <initializer_list>

#define BRIDGE_EXPORT extern "C" __declspec(dllexport)

namespace {

uint32_t Mix(uint32_t count, std::initializer_list<uint32_t> args) {
  uint32_t h = count;
  for (uint32_t a : args) h = h * 31u + a;
  return h;
}

LONG g_touches = 0;

}  // namespace

using U = uint32_t;

BRIDGE_EXPORT U __stdcall StdSum0() { return Mix(0, {}); }
BRIDGE_EXPORT U __stdcall StdSum1(U a) { return Mix(1, {a}); }
BRIDGE_EXPORT U __stdcall StdSum2(U a, U b) { return Mix(2, {a, b}); }
BRIDGE_EXPORT U __stdcall StdSum3(U a, U b, U c) { return Mix(3, {a, b, c}); }
BRIDGE_EXPORT U __stdcall StdSum4(U a, U b, U c, U d) { return Mix(4, {a, b, c, d}); }
BRIDGE_EXPORT U __stdcall StdSum5(U a, U b, U c, U d, U e) { return Mix(5, {a, b, c, d, e}); }
BRIDGE_EXPORT U __stdcall StdSum6(U a, U b, U c, U d, U e, U f) { return Mix(6, {a, b, c, d, e, f}); }
BRIDGE_EXPORT U __stdcall StdSum7(U a, U b, U c, U d, U e, U f, U g) { return Mix(7, {a, b, c, d, e, f, g}); }
BRIDGE_EXPORT U __stdcall StdSum8(U a, U b, U c, U d, U e, U f, U g, U h) { return Mix(8, {a, b, c, d, e, f, g, h}); }

BRIDGE_EXPORT U __cdecl CdeclSum0() { return Mix(0, {}); }
BRIDGE_EXPORT U __cdecl CdeclSum1(U a) { return Mix(1, {a}); }
BRIDGE_EXPORT U __cdecl CdeclSum2(U a, U b) { return Mix(2, {a, b}); }
BRIDGE_EXPORT U __cdecl CdeclSum3(U a, U b, U c) { return Mix(3, {a, b, c}); }
BRIDGE_EXPORT U __cdecl CdeclSum4(U a, U b, U c, U d) { return Mix(4, {a, b, c, d}); }
BRIDGE_EXPORT U __cdecl CdeclSum5(U a, U b, U c, U d, U e) { return Mix(5, {a, b, c, d, e}); }
BRIDGE_EXPORT U __cdecl CdeclSum6(U a, U b, U c, U d, U e, U f) { return Mix(6, {a, b, c, d, e, f}); }
BRIDGE_EXPORT U __cdecl CdeclSum7(U a, U b, U c, U d, U e, U f, U g) { return Mix(7, {a, b, c, d, e, f, g}); }
BRIDGE_EXPORT U __cdecl CdeclSum8(U a, U b, U c, U d, U e, U f, U g, U h) { return Mix(8, {a, b, c, d, e, f, g, h}); }

// Known results.
BRIDGE_EXPORT U __stdcall ReturnAllOnes() { return 0xFFFFFFFFu; }
BRIDGE_EXPORT U __stdcall ReturnTwo() { return 2; }
BRIDGE_EXPORT U __stdcall ReturnZero() { return 0; }
BRIDGE_EXPORT U __stdcall Identity(U a) { return a; }
BRIDGE_EXPORT const char* __stdcall AnsiText() { return "ansi text"; }
BRIDGE_EXPORT const char* __stdcall AnsiChinese() { return "\xD6\xD0\xCE\xC4"; }  // two characters in code page 936
BRIDGE_EXPORT const wchar_t* __stdcall WideText() { return L"wide \x4E2D\x6587"; }
BRIDGE_EXPORT const char* __stdcall NullText() { return nullptr; }

// Sets a known last error (and returns `result`).
BRIDGE_EXPORT U __stdcall SetErrorAndReturn(U error, U result) {
  SetLastError(error);
  return result;
}

// Reads memory handed over by address.
BRIDGE_EXPORT U __stdcall ByteAt(const uint8_t* p, U index) { return p[index]; }
BRIDGE_EXPORT U __stdcall UnitAt(const uint16_t* p, U index) { return p[index]; }
BRIDGE_EXPORT U __stdcall WordAt(const uint32_t* p, U index) { return p[index]; }

// Writes through a pointer argument.
BRIDGE_EXPORT U __stdcall WriteThrough(uint32_t* out, U value) {
  *out = value;
  return 1;
}
BRIDGE_EXPORT U __stdcall FillWide(wchar_t* buffer, U capacity) {
  static const wchar_t kText[] = L"filled \x4E2D";
  U i = 0;
  for (; i + 1 < capacity && kText[i]; ++i) buffer[i] = kText[i];
  if (capacity) buffer[i] = 0;
  return i;
}

// Counts its calls, to show that a call did not happen.
BRIDGE_EXPORT U __stdcall Touch() { return static_cast<U>(InterlockedIncrement(&g_touches)); }
BRIDGE_EXPORT U __stdcall TouchCount() { return static_cast<U>(g_touches); }

// The callee's frame address: the same from one call to the next while the caller's machine
// stack is balanced.
BRIDGE_EXPORT U __stdcall StackProbe() { return static_cast<U>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))); }
