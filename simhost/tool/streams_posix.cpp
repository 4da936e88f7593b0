// The tool's standard streams on Linux: already bytes as written; arguments as given.
#include <cerrno>

#include "streams.h"

namespace plugin_host {

void UseBinaryStandardStreams() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

// With SIGPIPE ignored by whoever started the tool, the write fails with EPIPE instead.
bool OutputPipeClosed()
{
    return errno == EPIPE;
}

} // namespace plugin_host
