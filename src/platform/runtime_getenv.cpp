// The C++ runtime that the x86 Windows parts link in sizes its emergency exception pool, from
// gcc 13 on, by the variable GLIBCXX_TUNABLES, which it reads through getenv when the part is
// loaded (libstdc++'s eh_alloc.cc). A part reads no environment: linked in its place, this getenv
// answers that no variable is set, so that the pool keeps its built-in size whatever the host's
// environment holds, as gcc 12's runtime did, which never asked. No other code of the part calls
// getenv, and the build adds this file only for a runtime that asks
// (cmake/windows-runtime.cmake).
extern "C" char* getenv(const char*)
{
    return nullptr;
}
