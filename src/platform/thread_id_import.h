// KERNEL32's GetThreadId for the x86 Windows parts whose runtime imports it (see
// thread_id_import.cpp, which also answers the import).
#pragma once

#include <windows.h>

// The thread's identifier from its basic information (ntdll.dll), as every Windows NT gives it;
// 0, with the last error ERROR_INVALID_HANDLE, for a handle that is not a thread's.
DWORD ThreadIdFromBasicInformation(HANDLE thread);
