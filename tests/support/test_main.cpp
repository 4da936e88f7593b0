// The test programs' main: GoogleTest's own, and on Windows a process that never ends while one
// of its threads is still starting or ending.
//
// Why: GoogleTest starts a thread of its own (created suspended, then resumed) for each thread
// that first reaches its per-thread state, a SCOPED_TRACE say; each test runs in a process of its
// own, so that thread is often started moments before the process ends. 32-bit Wine then ends
// the process with a segmentation fault inside NtTerminateProcess, tests passed or not. So the
// main thread's watcher is started before any test runs, and the process waits, before it ends,
// until each of its other threads has finished starting (or has gone). The same holds for a
// death test's child, which ends inside its test: its watcher is started here before the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <set>
#include <vector>

namespace {

// The threads that have started (the system told this program of them) and not yet ended, and
// an event set each time one starts. Filled by a TLS callback, which runs in each new thread
// before its own code does.
SRWLOCK gLock = SRWLOCK_INIT;
HANDLE gOneStarted = nullptr;

std::set<DWORD>& Started()
{
    static auto* started = new std::set<DWORD>; // never destroyed: a thread may end after exit's destructors
    return *started;
}

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        gOneStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        return;
    }
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH)
        return;
    AcquireSRWLockExclusive(&gLock);
    if (reason == DLL_THREAD_ATTACH)
        Started().insert(GetCurrentThreadId());
    else
        Started().erase(GetCurrentThreadId());
    ReleaseSRWLockExclusive(&gLock);
    if (reason == DLL_THREAD_ATTACH)
        SetEvent(gOneStarted);
}

// In the executable's list of TLS callbacks (the runtime's list runs from .CRT$XLA to .CRT$XLZ).
extern "C" __attribute__((section(".CRT$XLM"), used)) const PIMAGE_TLS_CALLBACK zrq_on_thread_event = OnThreadEvent;

bool HasStarted(DWORD id)
{
    AcquireSRWLockShared(&gLock);
    const bool started = Started().count(id) != 0;
    ReleaseSRWLockShared(&gLock);
    return started;
}

// A thread of this process, other than the calling one, that is still starting or ending: 0 if none.
DWORD ThreadNotRunning()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD found = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !found; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId() &&
            !HasStarted(entry.th32ThreadID))
            found = entry.th32ThreadID;
    CloseHandle(snapshot);
    return found;
}

// Waits until every other thread of the process has started or gone: each one that has not is
// waited for until a thread starts or it ends. The limit is only a net under a thread that never
// starts (one created suspended and never resumed); it is not what the wait relies on.
void WaitUntilEveryThreadHasStarted()
{
    constexpr ULONGLONG kNet = 120'000;
    const ULONGLONG deadline = GetTickCount64() + kNet;
    for (DWORD id; (id = ThreadNotRunning()) != 0;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            std::fprintf(stderr, "test_main: thread %lu of this process neither started nor ended in %llu s\n",
                         static_cast<unsigned long>(id), kNet / 1000);
            return;
        }
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
        if (!thread)
            continue; // gone between the list and now
        HANDLE either[] = {gOneStarted, thread};
        WaitForMultipleObjects(2, either, FALSE, static_cast<DWORD>(deadline - now));
        CloseHandle(thread);
    }
}

// GoogleTest's watcher of the calling thread started now, before a test can end the process.
void StartThisThreadsWatcher()
{
    const ::testing::ScopedFakeTestPartResultReporter reach(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, nullptr);
}

} // namespace

#else

namespace {
void WaitUntilEveryThreadHasStarted() {}
void StartThisThreadsWatcher() {}
} // namespace

#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    StartThisThreadsWatcher();
    WaitUntilEveryThreadHasStarted();
    const int failed = RUN_ALL_TESTS();
    WaitUntilEveryThreadHasStarted();
    return failed;
}
