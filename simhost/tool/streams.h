// The tool's standard streams and command line, set up by the platform's file.
#pragma once

#include <string>
#include <vector>

namespace plugin_host {

// The same bytes on every platform: line ends are "\n", also in files and pipes.
void UseBinaryStandardStreams();

// The arguments as UTF-8, whatever the system's code page: on Windows from the wide command
// line, which holds every character of every path.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// After a write to standard output failed: whether it is a pipe whose reader has gone (head),
// which ends the tool quietly, as it ends any tool.
bool OutputPipeClosed();

} // namespace plugin_host
