// The few runtime functions that the Windows arm64 part needs and that no library of this
// build provides: the DLL's entry point, the string functions the compiler calls, and the C++
// exception entries that the module's catch clauses refer to. The stack probe is in chkstk.S.
//
// Exceptions on this part: nothing in the module throws, and no host shares a C++ runtime
// with it, so no C++ exception can ever reach its catch clauses. What can pass through its
// frames is an exception the host raises (SEH); the personality below hands every one of
// those on, untouched, to the next frame. The entries that only a caught exception would
// reach therefore can never run: each one ends the process at once rather than pretend.
//
// Compiled without link-time optimisation and without the compiler's built-in knowledge of
// these functions, so that memset is not turned into a call of itself and the linker sees
// them as the ordinary definitions the generated code calls.
#include <cstddef>

namespace {

// An entry point that this part can never reach.
[[noreturn]] void Unreachable()
{
    __builtin_trap();
}

} // namespace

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

// The language handler of every function with a cleanup or a catch clause, called by the
// system's unwinder while an exception is dispatched and again while frames are unwound. It
// passes every exception on: ExceptionContinueSearch (1), in both phases, so that no catch
// clause or cleanup of the module runs for an exception that is not the module's.
int __gxx_personality_seh0(void* /*record*/, void* /*frame*/, void* /*context*/, void* /*dispatch*/)
{
    return 1;
}

// Reached only from a landing pad, and the personality above never lands on one.
void* __cxa_begin_catch(void* /*exception*/)
{
    Unreachable();
}

void __cxa_end_catch()
{
    Unreachable();
}

[[noreturn]] void __cxa_rethrow()
{
    Unreachable();
}

[[noreturn]] void _Unwind_Resume(void* /*exception*/)
{
    Unreachable();
}

} // extern "C"

namespace std {
// Called for an exception that leaves a noexcept function, which only a caught exception
// could do here. (Declared without returning by the C++ library's configuration header.)
void terminate() noexcept
{
    Unreachable();
}
} // namespace std

// The virtual tables of the two type-information classes that the compiler's type-information
// objects point to (the objects of the exception types named in the catch clauses). Only a
// personality that matches exceptions against catch clauses would call through them; each
// slot ends the process. The layout is the C++ ABI's: the offset to the top, the
// type-information object of the table's own class (none here), then the virtual functions.
namespace {
using Slot = void (*)();
constexpr std::size_t kTypeInfoSlots = 12;
struct TypeInfoTable {
    std::ptrdiff_t offsetToTop;
    const void* typeInfo;
    Slot function[kTypeInfoSlots];
};
constexpr TypeInfoTable kTypeInfoTable = {
    0, nullptr,
    {Unreachable, Unreachable, Unreachable, Unreachable, Unreachable, Unreachable, Unreachable, Unreachable,
     Unreachable, Unreachable, Unreachable, Unreachable}};
} // namespace

// "vtable for __cxxabiv1::__class_type_info" and "... __si_class_type_info".
extern "C" const TypeInfoTable zrq_class_type_info_table __asm__("_ZTVN10__cxxabiv117__class_type_infoE") = kTypeInfoTable;
extern "C" const TypeInfoTable zrq_si_class_type_info_table __asm__("_ZTVN10__cxxabiv120__si_class_type_infoE") = kTypeInfoTable;
