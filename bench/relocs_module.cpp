// A control for start-up: the empty module plus as many absolute addresses in its data as the
// product's class records hold in the native build (1,152), spread over as many pages as the
// records take (one address in every 24 bytes, 27 KiB), so that loading it costs what an
// empty module costs and what relocating those addresses costs, and nothing else.
#include <cstddef>

namespace {

void Target() {}

constexpr std::size_t kAddresses = 1152;

struct Entry {
    void (*address)();
    unsigned char rest[16];
};

struct Table {
    Entry entries[kAddresses];
};

constexpr Table MakeTable()
{
    Table table{};
    for (Entry& entry : table.entries)
        entry.address = &Target;
    return table;
}

// Kept although nothing reads it: the loader must still relocate every entry.
__attribute__((used)) const Table kTable = MakeTable();

} // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(void* resolver)
{
    (void)resolver;
}
