// What an Apple SDK's <AvailabilityMacros.h> says of the deployment target, for the third-party
// headers (googletest) that include it. The project's own code uses <Availability.h>.
#pragma once

#define MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
