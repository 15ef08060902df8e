#pragma once
// libdispatch: the queues, sources and times the program uses.
//
// In Objective-C (and so in Objective-C++) dispatch objects are Objective-C objects that ARC
// retains and releases; dispatch_retain and dispatch_release are then unavailable. Elsewhere
// they are plain C++ pointers.
#include <stdint.h>
#include <sys/qos.h>
#include <Availability.h>

#if defined(__OBJC__) && !defined(OS_OBJECT_USE_OBJC)
#define OS_OBJECT_USE_OBJC 1
#endif
#if !defined(OS_OBJECT_USE_OBJC)
#define OS_OBJECT_USE_OBJC 0
#endif

#if OS_OBJECT_USE_OBJC
#import <objc/NSObject.h>
#define __VESKO_SDK_DISPATCH_DECL(name, base) \
    @protocol OS_##name <OS_##base>           \
    @end                                      \
    typedef NSObject<OS_##name>* name##_t
@protocol OS_dispatch_object <NSObject>
@end
typedef NSObject<OS_dispatch_object>* dispatch_object_t;
#define DISPATCH_RETURNS_RETAINED __attribute__((ns_returns_retained))
#else
#define __VESKO_SDK_DISPATCH_DECL(name, base) \
    struct name##_s : public base##_s {};     \
    typedef struct name##_s* name##_t
struct dispatch_object_s {};
typedef struct dispatch_object_s* dispatch_object_t;
#define DISPATCH_RETURNS_RETAINED
#endif

__VESKO_SDK_DISPATCH_DECL(dispatch_queue, dispatch_object);
__VESKO_SDK_DISPATCH_DECL(dispatch_queue_serial, dispatch_queue);
__VESKO_SDK_DISPATCH_DECL(dispatch_queue_main, dispatch_queue_serial);
__VESKO_SDK_DISPATCH_DECL(dispatch_queue_global, dispatch_queue);
__VESKO_SDK_DISPATCH_DECL(dispatch_queue_attr, dispatch_object);
__VESKO_SDK_DISPATCH_DECL(dispatch_source, dispatch_object);

#define DISPATCH_NOTHROW __attribute__((__nothrow__))
#define DISPATCH_NORETURN __attribute__((__noreturn__))
#define DISPATCH_WARN_RESULT __attribute__((__warn_unused_result__))

#ifdef __cplusplus
extern "C" {
#endif

#pragma clang assume_nonnull begin

#ifdef __BLOCKS__
typedef void (^dispatch_block_t)(void);
#endif

typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) DISPATCH_NOTHROW DISPATCH_WARN_RESULT;

typedef qos_class_t dispatch_qos_class_t;

dispatch_queue_main_t dispatch_get_main_queue(void) DISPATCH_NOTHROW;
dispatch_queue_global_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags) DISPATCH_NOTHROW;

#define DISPATCH_QUEUE_SERIAL nullptr
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t _Nullable attr,
                                                              dispatch_qos_class_t qos_class,
                                                              int relative_priority) DISPATCH_NOTHROW
    DISPATCH_WARN_RESULT;
dispatch_queue_t dispatch_queue_create(const char* _Nullable label, dispatch_queue_attr_t _Nullable attr)
    DISPATCH_RETURNS_RETAINED DISPATCH_WARN_RESULT DISPATCH_NOTHROW;

#ifdef __BLOCKS__
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) DISPATCH_NOTHROW;
#endif

DISPATCH_NORETURN void dispatch_main(void) DISPATCH_NOTHROW;

void dispatch_resume(dispatch_object_t object) DISPATCH_NOTHROW;
#if OS_OBJECT_USE_OBJC
void dispatch_retain(dispatch_object_t object) __attribute__((unavailable("ARC retains dispatch objects")));
void dispatch_release(dispatch_object_t object) __attribute__((unavailable("ARC releases dispatch objects")));
#else
void dispatch_retain(dispatch_object_t object) DISPATCH_NOTHROW;
void dispatch_release(dispatch_object_t object) DISPATCH_NOTHROW;
#endif

typedef const struct dispatch_source_type_s* dispatch_source_type_t;
extern const struct dispatch_source_type_s _dispatch_source_type_signal;
extern const struct dispatch_source_type_s _dispatch_source_type_timer;
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)
#define DISPATCH_SOURCE_TYPE_TIMER (&_dispatch_source_type_timer)
extern const struct dispatch_source_type_s _dispatch_source_type_data_or;
#define DISPATCH_SOURCE_TYPE_DATA_OR (&_dispatch_source_type_data_or)

dispatch_source_t _Nullable dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                                   dispatch_queue_t _Nullable queue)
    DISPATCH_RETURNS_RETAINED DISPATCH_WARN_RESULT DISPATCH_NOTHROW;
#ifdef __BLOCKS__
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t _Nullable handler) DISPATCH_NOTHROW;
#endif
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway) DISPATCH_NOTHROW;
void dispatch_source_cancel(dispatch_source_t source) DISPATCH_NOTHROW;
void dispatch_source_merge_data(dispatch_source_t source, uintptr_t value) DISPATCH_NOTHROW;

#pragma clang assume_nonnull end

#ifdef __cplusplus
}
#endif
