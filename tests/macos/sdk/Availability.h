#pragma once
// API_AVAILABLE(macos(14.2), ios(17.0)) and API_UNAVAILABLE(ios, watchos, tvos), as real availability
// attributes: compiled for an Apple target, a call the deployment target does not cover outside an
// @available guard is diagnosed (-Wunguarded-availability-new), as with Apple's own headers.
#define __VESKO_SDK_INTRODUCED_macos(version) macos, introduced = version
#define __VESKO_SDK_INTRODUCED_ios(version) ios, introduced = version
#define __VESKO_SDK_INTRODUCED_watchos(version) watchos, introduced = version
#define __VESKO_SDK_INTRODUCED_tvos(version) tvos, introduced = version
#define __VESKO_SDK_AVAILABLE(platform) __attribute__((availability(__VESKO_SDK_INTRODUCED_##platform)))
#define __VESKO_SDK_UNAVAILABLE(platform) __attribute__((availability(platform, unavailable)))

// One attribute per listed platform (up to four, as Apple's lists go).
#define __VESKO_SDK_PICK(_1, _2, _3, _4, name, ...) name
#define __VESKO_SDK_EACH1(m, a) m(a)
#define __VESKO_SDK_EACH2(m, a, b) m(a) m(b)
#define __VESKO_SDK_EACH3(m, a, b, c) m(a) m(b) m(c)
#define __VESKO_SDK_EACH4(m, a, b, c, d) m(a) m(b) m(c) m(d)
#define __VESKO_SDK_EACH(m, ...)                                                                        \
    __VESKO_SDK_PICK(__VA_ARGS__, __VESKO_SDK_EACH4, __VESKO_SDK_EACH3, __VESKO_SDK_EACH2, \
                     __VESKO_SDK_EACH1, )(m, __VA_ARGS__)

#define API_AVAILABLE(...) __VESKO_SDK_EACH(__VESKO_SDK_AVAILABLE, __VA_ARGS__)
#define API_UNAVAILABLE(...) __VESKO_SDK_EACH(__VESKO_SDK_UNAVAILABLE, __VA_ARGS__)
