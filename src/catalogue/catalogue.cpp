/*
 * Gathers the addresses of class records defined elsewhere into one array, which start-up
 * registers from first to last.
 */
#include "catalogue/catalogue.h"

ClassDefinition* const kCatalogue[kCatalogueSize] = {
    &gDRMSFZRQ,
    &gDRBurnZRQ,
    &gDRBurnProgressPanelZRQ,
    &gDRBurnSetupPanelZRQ,
    &gDRCDTextBlockZRQ,
    &gDRDeviceZRQ,
    &gDREraseZRQ,
    &gDREraseProgressPanelZRQ,
    &gDREraseSetupPanelZRQ,
    &gDRFSObjectZRQ,
    &gDRFileZRQ,
    &gDRFolderZRQ,
    &gDRSetupPanelZRQ,
    &gDRTrackZRQ,
};
