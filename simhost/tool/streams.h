// The tool's standard streams, set up once by the platform's file.
#pragma once

namespace plugin_host {

// The same bytes on every platform: line ends are "\n", also in files and pipes.
void UseBinaryStandardStreams();

} // namespace plugin_host
