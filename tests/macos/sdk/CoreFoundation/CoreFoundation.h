#pragma once
#include <MacTypes.h>
#include <Availability.h>

#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))
#define CF_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define CF_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#if defined(__OBJC__)
#define CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))
#define CF_BRIDGED_MUTABLE_TYPE(T) __attribute__((objc_bridge_mutable(T)))
#else
#define CF_BRIDGED_TYPE(T)
#define CF_BRIDGED_MUTABLE_TYPE(T)
#endif

// CF_ENUM(UInt32) { ... } is an anonymous enum of that underlying type; CF_ENUM(UInt32, Name) also
// names it. CF_OPTIONS likewise, for bit sets.
#define __VESKO_SDK_CF_ANON_ENUM(type) enum : type
#define __VESKO_SDK_CF_NAMED_ENUM(type, name) enum name : type name; enum name : type
#define __VESKO_SDK_CF_ENUM_PICK(_1, _2, name, ...) name
#define CF_ENUM(...) __VESKO_SDK_CF_ENUM_PICK(__VA_ARGS__, __VESKO_SDK_CF_NAMED_ENUM, __VESKO_SDK_CF_ANON_ENUM, )(__VA_ARGS__)
#define CF_OPTIONS(type, name) __VESKO_SDK_CF_NAMED_ENUM(type, name)

#ifdef __cplusplus
extern "C" {
#endif

CF_ASSUME_NONNULL_BEGIN

typedef const void* CFTypeRef;
typedef signed long CFIndex;
typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;
static inline CFRange CFRangeMake(CFIndex loc, CFIndex len) {
    CFRange range;
    range.location = loc;
    range.length = len;
    return range;
}

typedef const struct CF_BRIDGED_TYPE(id) __CFAllocator* CFAllocatorRef;
typedef const struct CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;
typedef const struct CF_BRIDGED_TYPE(NSDictionary) __CFDictionary* CFDictionaryRef;
typedef struct CF_BRIDGED_MUTABLE_TYPE(id) __CFRunLoop* CFRunLoopRef;

extern const CFAllocatorRef kCFAllocatorDefault;

// CFDate.h and CFRunLoop.h.
typedef double CFTimeInterval;
typedef CFStringRef CFRunLoopMode;
typedef CF_ENUM(SInt32, CFRunLoopRunResult){
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};
extern const CFRunLoopMode kCFRunLoopDefaultMode;
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);

typedef UInt32 CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };

void CFRelease(CFTypeRef cf);

CFIndex CFStringGetLength(CFStringRef theString);
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
CFStringRef _Nullable CFStringCreateWithCString(CFAllocatorRef _Nullable alloc, const char* cStr,
                                                CFStringEncoding encoding) CF_RETURNS_RETAINED;

// CFBundle.h.
typedef struct CF_BRIDGED_TYPE(id) __CFBundle* CFBundleRef;
CFBundleRef CFBundleGetMainBundle(void);
CFStringRef _Nullable CFBundleGetIdentifier(CFBundleRef bundle);

CF_ASSUME_NONNULL_END

#ifdef __cplusplus
}
#endif
