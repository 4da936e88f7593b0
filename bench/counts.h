// What the harness counts, not times: the two files read (what they are, where their bytes
// go), the heap blocks and host calls of start-up and of a raise, and the load-time fix-ups
// against the pages the records take.
#pragma once

#include <cstdint>
#include <vector>

#include "copies.h"
#include "frame/records.h"
#include "image_layout.h"

namespace bench {

bool IsPe(const ImageLayout& image);
// The files' lines; with reserve, a DLL's preferred ranges are kept taken so that every load
// applies its fix-ups.
void ReportFiles(bool reserve, const ImageLayout& image, const ImageLayout& empty_image);
// Every start-up counted is of a fresh copy.
void ReportStartupCounts(Copies& part, Copies& empty);
void ReportFixups(const ImageLayout& image, const ImageLayout& empty_image,
                  const std::vector<ClassDefinition*>& records, std::uintptr_t base);
void ReportRaise(const MethodDefinition* raise);

} // namespace bench
