// The tool's standard streams on Linux: already bytes as written.
#include "streams.h"

namespace plugin_host {

void UseBinaryStandardStreams() {}

} // namespace plugin_host
