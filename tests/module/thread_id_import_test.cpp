// The x86 Windows parts' own answer to the GetThreadId import (src/platform/thread_id_import.cpp),
// linked here as into a part: GetThreadId below is called through that import, answered by
// KERNEL32's function where the system has it, and the answer of a system without it (Windows XP)
// is asked directly.
#include "thread_id_import.h"

#include <gtest/gtest.h>

namespace {

DWORD WINAPI Parked(LPVOID)
{
    return 0;
}

struct Way {
    const char* name;
    DWORD (*threadId)(HANDLE);
};

const Way kWays[] = {
    {"through the import", [](HANDLE thread) { return GetThreadId(thread); }},
    {"from the basic information, as without KERNEL32's", ThreadIdFromBasicInformation},
};

TEST(ThreadIdImport, GivesTheIdentifierOfTheThreadAHandleNames)
{
    DWORD otherId = 0;
    HANDLE other = CreateThread(nullptr, 0, Parked, nullptr, CREATE_SUSPENDED, &otherId);
    ASSERT_NE(other, nullptr) << "error " << GetLastError();
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        EXPECT_EQ(way.threadId(GetCurrentThread()), GetCurrentThreadId()) << "this thread, by its pseudo-handle";
        EXPECT_EQ(way.threadId(other), otherId) << "another thread, by its handle";
    }
    ResumeThread(other);
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
}

TEST(ThreadIdImport, GivesNothingForAHandleThatIsNoThreads)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        SetLastError(0);
        EXPECT_EQ(way.threadId(nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

} // namespace
