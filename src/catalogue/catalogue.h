// The fourteen DiscRecording classes, in the order start-up hands them to the host.
#pragma once

#include <cstddef>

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
