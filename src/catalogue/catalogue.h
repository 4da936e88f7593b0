// The fourteen DiscRecording classes, in the order start-up hands them to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

extern ClassDefinition gDRMSFZRQ;
extern ClassDefinition gDRBurnZRQ;
extern ClassDefinition gDRBurnProgressPanelZRQ;
extern ClassDefinition gDRBurnSetupPanelZRQ;
extern ClassDefinition gDRCDTextBlockZRQ;
extern ClassDefinition gDRDeviceZRQ;
extern ClassDefinition gDREraseZRQ;
extern ClassDefinition gDREraseProgressPanelZRQ;
extern ClassDefinition gDREraseSetupPanelZRQ;
extern ClassDefinition gDRFSObjectZRQ;
extern ClassDefinition gDRFileZRQ;
extern ClassDefinition gDRFolderZRQ;
extern ClassDefinition gDRSetupPanelZRQ;
extern ClassDefinition gDRTrackZRQ;

inline constexpr std::size_t kCatalogueSize = 14;

// Registration order. Two setup panels come before their superclass DRSetupPanelZRQ.
extern ClassDefinition* const kCatalogue[kCatalogueSize];

// What each class declares, one row per class in registration order; every class source
// checks its lists against its row, and the totals are checked here.
struct ClassShape {
    const char* name;
    const char* superclass; // null: none
    std::uint32_t dataSize;
    std::uint32_t methods;
    std::uint32_t events;
    std::uint32_t constants;
    std::uint32_t sharedMethods;
};

inline constexpr ClassShape kCatalogueShape[kCatalogueSize] = {
    // name                      superclass         data  methods events constants shared
    {"DRMSFZRQ",                 nullptr,           4,    12,     0,     0,        3},
    {"DRBurnZRQ",                nullptr,           4,    19,     0,     0,        54},
    {"DRBurnProgressPanelZRQ",   "NSPanelZRQ",      0,    12,     3,     0,        2},
    {"DRBurnSetupPanelZRQ",      "DRSetupPanelZRQ", 0,    11,     0,     0,        1},
    {"DRCDTextBlockZRQ",         nullptr,           4,    3,      0,     0,        0},
    {"DRDeviceZRQ",              nullptr,           4,    32,     0,     0,        129},
    {"DREraseZRQ",               nullptr,           4,    6,      0,     0,        5},
    {"DREraseProgressPanelZRQ",  "NSPanelZRQ",      0,    4,      3,     0,        2},
    {"DREraseSetupPanelZRQ",     "DRSetupPanelZRQ", 0,    2,      0,     0,        0},
    {"DRFSObjectZRQ",            nullptr,           4,    15,     0,     4,        45},
    {"DRFileZRQ",                "DRFSObjectZRQ",   0,    4,      5,     2,        10},
    {"DRFolderZRQ",              "DRFSObjectZRQ",   0,    8,      0,     0,        3},
    {"DRSetupPanelZRQ",          "NSPanelZRQ",      0,    7,      5,     2,        0},
    {"DRTrackZRQ",               nullptr,           4,    17,     9,     30,       66},
};

constexpr const ClassShape& ShapeOf(const char* name)
{
    for (const ClassShape& shape : kCatalogueShape) {
        const char* a = shape.name;
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return shape;
    }
    throw "not a class of the catalogue";
}

namespace catalogue_totals {
constexpr std::uint32_t Sum(std::uint32_t ClassShape::*field)
{
    std::uint32_t total = 0;
    for (const ClassShape& shape : kCatalogueShape)
        total += shape.*field;
    return total;
}
static_assert(Sum(&ClassShape::methods) == 152);
static_assert(Sum(&ClassShape::sharedMethods) == 320);
static_assert(Sum(&ClassShape::events) == 25);
static_assert(Sum(&ClassShape::constants) == 38);
} // namespace catalogue_totals
