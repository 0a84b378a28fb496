// The Win32 dialog procedure of dialog 101, over the portable dialog logic.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

INT_PTR CALLBACK extractorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
