#include "platform/win32_api.h"

#if !defined(_WIN32)
#include <cstdlib>
#include <cstring>
#include <unistd.h>

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if ((flags & GMEM_ZEROINIT) != 0)
        return std::calloc(1, bytes == 0 ? 1 : bytes);
    return std::malloc(bytes == 0 ? 1 : bytes);
}

HGLOBAL GlobalFree(HGLOBAL block)
{
    std::free(block);
    return nullptr;
}

void OutputDebugStringA(LPCSTR text)
{
    // One write per line, so that a reader of the stream sees each report as one unit.
    const std::size_t length = std::strlen(text);
    ssize_t ignored = ::write(2, text, length);
    (void)ignored;
}
#endif
