// The catalogue's class tables against the checks that registration runs on every record.
#include "catalogue/catalogue.h"
#include "frame/registration.h"
#include "support/frame_fixture.h"

namespace {

using RegistrationTest = FrameTest;

TEST_F(RegistrationTest, EveryCatalogueTablePassesEveryCheck)
{
    StartedAs(13);
    for (const ClassDefinition* table : kCatalogue) {
        ClassDefinition copy = *table; // registration writes into the record
        RegisterClassChecked(&copy);
        EXPECT_EQ(copy.dataSize, table->dataSize == 4 ? 16u : 0u) << copy.name;
    }
    EXPECT_TRUE(host.lines.empty()) << host.lines.front();
    EXPECT_EQ(host.Registered().size(), kCatalogueSize);
}

} // namespace
