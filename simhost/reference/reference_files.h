// The class reference on disk: its pages written into a folder, its notes read.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace plugin_host {

struct ReferenceWritten {
    bool created = false;
    std::vector<std::string> pages;   // the pages written
    std::vector<std::string> refused; // one line for each page not written, and why
    std::vector<std::string> problems; // one line for each thing without a note, each note for nothing
};

// Writes the pages into `dir`, creating it when it is not there; a page whose name is not a
// plain file name, or whose place holds anything but a regular file (a link, a folder), is
// refused, so that nothing is written outside the folder. Throws HostError when the folder
// cannot be made or a page cannot be written.
ReferenceWritten WriteReference(const std::string& dir_text, const std::map<std::string, std::string>& pages);

// The bytes of a notes file or a page, by a path as the user gave it; throws HostError when it
// cannot be read.
std::string TextOf(const std::string& path);

} // namespace plugin_host
