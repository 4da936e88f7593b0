// The few runtime functions that the Windows arm64 part needs and that no library of this
// build provides: the DLL's entry point, the memory and string functions the compiler calls,
// and the one C++ exception entry that the module still refers to. The stack probe is in
// chkstk.S.
//
// Exceptions on this part: nothing in the module throws, and no host shares a C++ runtime
// with it, so no C++ exception can ever reach it. Its code is compiled with
// -fignore-exceptions, which tells the compiler exactly that: its catch clauses compile as
// they stand and, unreachable, are left out, and nothing calls a personality or begins a
// catch. What can pass through its frames is an exception the host raises (SEH), which the
// unwinder takes past them with their unwind data, as past any C function.
//
// Compiled without link-time optimisation and without the compiler's built-in knowledge of
// these functions, so that memset is not turned into a call of itself and the linker sees
// ordinary definitions; each in a section of its own, so that only those called are kept.
#include <cstddef>

extern "C" {

// The DLL's entry point. The module has no static initialisers and no thread-local data, so
// there is nothing to set up or tear down for a process or a thread: every notification is
// answered with success (TRUE).
int DllEntry(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/)
{
    return 1;
}

void* memset(void* destination, int value, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(value);
    return destination;
}

void* memcpy(void* destination, const void* source, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = in[i];
    return destination;
}

std::size_t strlen(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// "throw;", which the translation of a caught exception into a host exception uses. It runs
// only inside a catch clause, and this part has none left: should it ever be reached, the
// process ends at once.
[[noreturn]] void __cxa_rethrow()
{
    __builtin_trap();
}

} // extern "C"
