// The tool's standard streams on Windows: binary, so that "\n" is not written as "\r\n".
#include <cstdio>

#include <fcntl.h>
#include <io.h>

#include "streams.h"

namespace plugin_host {

void UseBinaryStandardStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace plugin_host
