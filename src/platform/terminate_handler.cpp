// The product's terminate handler. The runtime's default one prints the demangled type of
// the exception, which links the whole demangler (about 46 KiB) into the DLL; the module never
// lets an exception escape, so a plain abort serves.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
