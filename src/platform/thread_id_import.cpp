// KERNEL32's GetThreadId, as gcc's thread layer (libgcc's gthr-win32, from gcc 13 on) imports
// it. Windows has it only since Vista (Server 2003 on x86-64), and a DLL that imports a function
// the system lacks does not load at all: the part answers that import itself, so that it loads
// on Windows XP too. Where KERNEL32 has the function, it is KERNEL32's; elsewhere the thread's
// identifier comes from its basic information, which every Windows NT gives.
#include "thread_id_import.h"

namespace {

using GetThreadIdFunction = DWORD(WINAPI*)(HANDLE);
using QueryThreadFunction = LONG(NTAPI*)(HANDLE thread, ULONG what, PVOID out, ULONG size, PULONG written);

// NtQueryInformationThread's ThreadBasicInformation (class 0).
struct ThreadBasicInformation {
    LONG exitStatus;
    PVOID environmentBlock;
    HANDLE process;
    HANDLE thread;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

template <class Function>
Function SystemFunction(const char* library, const char* name)
{
    HMODULE module = GetModuleHandleA(library);
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

DWORD WINAPI ThreadIdOf(HANDLE thread)
{
    if (auto system = SystemFunction<GetThreadIdFunction>("kernel32.dll", "GetThreadId")) {
        return system(thread);
    }
    return ThreadIdFromBasicInformation(thread);
}

} // namespace

DWORD ThreadIdFromBasicInformation(HANDLE thread)
{
    ThreadBasicInformation information{};
    auto query = SystemFunction<QueryThreadFunction>("ntdll.dll", "NtQueryInformationThread");
    if (!query || query(thread, 0, &information, sizeof information, nullptr) < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(information.thread));
}

// The import's address slot, under the name the import library gives it, in place of the import
// library's (the build adds this file only for a runtime that imports the function).
#if defined(_WIN64)
#define ZRQ_GETTHREADID_IMPORT "__imp_GetThreadId"
#else
#define ZRQ_GETTHREADID_IMPORT "__imp__GetThreadId@4"
#endif
extern "C" {
GetThreadIdFunction zrqGetThreadIdImport __asm__(ZRQ_GETTHREADID_IMPORT) = ThreadIdOf;
}
