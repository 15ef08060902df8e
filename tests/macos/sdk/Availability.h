#pragma once
// API_AVAILABLE(macos(14.2)) and friends. Only macOS is described.
#define __VESKO_SDK_AVAILABLE_macos(version) __attribute__((availability(macos, introduced = version)))
#define API_AVAILABLE(platform) __VESKO_SDK_AVAILABLE_##platform
