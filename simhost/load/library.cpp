#include "library.h"

#include "load.h"
#include "platform.h"
#include "utf8_path.h"

namespace plugin_host {

LibraryLoader::LibraryLoader(const std::vector<unsigned char>& file)
{
    if (const std::string problem = HeaderProblem(file); !problem.empty())
        throw LoadError(problem);
    loader_ = LoaderFor(FormatOf(file)); // HeaderProblem accepts only a format with a loader
}

bool LibraryLoader::Open(const std::string& path, Library& library, std::string& why) const
{
    library.handle = loader_->open(FromUtf8(path), why);
    if (library.handle == nullptr)
        return false;
    library.base = loader_->base(library.handle);
    return true;
}

void* LibraryLoader::Symbol(const Library& library, const char* name) const
{
    return loader_->symbol(library.handle, name);
}

void LibraryLoader::Close(Library& library) const
{
    if (library.handle != nullptr)
        loader_->close(library.handle);
    library = {};
}

const char* LibraryLoader::Extension() const
{
    return ExtensionOf(loader_->format);
}

} // namespace plugin_host
