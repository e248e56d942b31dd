#pragma once

// The Windows handle and integer types that headers name, without windows.h. Each is declared
// exactly as windows.h declares it, so both may meet in one translation unit.
struct HINSTANCE__;
struct HKEY__;
struct HWND__;

typedef void* HANDLE;
typedef HANDLE HLOCAL;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HKEY__* HKEY;
typedef HWND__* HWND;
typedef void* PSID;
typedef unsigned long DWORD;
typedef int BOOL;
