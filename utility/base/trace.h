#pragma once
// Debugger-output trace: one line per call, prefixed "xm ".

// Formats printf-style (MSVCRT wide conventions: %s is a wide string, %hs a narrow one) into a
// 1,024-unit stack buffer after "xm " and sends it with OutputDebugStringW. Longer text is cut.
// The thread's last error is left as it was.
void TraceLine(const wchar_t* format, ...);

// Three lines: message + "xm file:%s\r\n", message + "xm line:%d\r\n", message + "xm err:%d\r\n".
// The error code is the thread's last error at the time of the call, which is left unchanged.
void TraceFailureAt(const wchar_t* message, const char* file, int line);

#define TraceFailure(message) ::TraceFailureAt((message), __FILE__, __LINE__)

// The three lines "xm file:%s\r\n", "xm line:%d\r\n" and "xm err:%d\r\n" that follow a failure
// message of its own format; `error` is the error of the failing call (kept by the caller where
// the call failed, or an HRESULT). The thread's last error is left unchanged.
void TraceLocationAt(unsigned long error, const char* file, int line);

#define TraceLocation(error) ::TraceLocationAt((error), __FILE__, __LINE__)
