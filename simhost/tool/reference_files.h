// The class reference on disk: its pages written into a folder, the class notes read.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace plugin_host {

struct ReferenceWritten {
    bool created = false;
    std::vector<std::string> pages;   // the pages written
    std::vector<std::string> refused; // one line for each page not written, and why
};

// Writes the pages into `dir`, creating it when it is not there; a page whose name is not a
// plain file name, or whose place holds anything but a regular file (a link, a folder), is
// refused, so that nothing is written outside the folder. Throws HostError when the folder
// cannot be made or a page cannot be written.
ReferenceWritten WriteReference(const std::string& dir_text, const std::map<std::string, std::string>& pages);

// The class notes in the file at path (ReadClassNotes); throws HostError when it cannot be read.
std::map<std::string, std::string> ClassNotesFrom(const std::string& path);

} // namespace plugin_host
