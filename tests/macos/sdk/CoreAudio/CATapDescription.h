#pragma once
// The description of a process tap. Declared for Objective-C only.
#ifdef __OBJC__
#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, CATapMuteBehavior){
    CATapUnmuted = 0,
    CATapMuted = 1,
    CATapMutedWhenTapped = 2,
} API_AVAILABLE(macos(14.2));

API_AVAILABLE(macos(14.2))
@interface CATapDescription : NSObject
// Object ids of audio process objects, not pids.
- (instancetype)initMonoGlobalTapButExcludeProcesses:(NSArray<NSNumber*>*)processesObjectIDsToExclude;
@property (copy) NSString* name;
@property (strong) NSUUID* UUID;
@property (copy) NSArray<NSNumber*>* processes;
@property (getter=isPrivate, setter=setPrivate:) BOOL privateTap;
@property CATapMuteBehavior muteBehavior;
@end

NS_ASSUME_NONNULL_END
#endif
