#pragma once
// The Core Audio data types the program reads: buffer lists, stream formats, time stamps.
#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* _Nullable mData;
};
typedef struct AudioBuffer AudioBuffer;

// Variable length: mNumberBuffers buffers follow one another from mBuffers.
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};
typedef struct AudioBufferList AudioBufferList;

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
typedef struct AudioStreamBasicDescription AudioStreamBasicDescription;

enum : AudioFormatID { kAudioFormatLinearPCM = 'lpcm' };
enum : AudioFormatFlags { kAudioFormatFlagIsFloat = (1U << 0), kAudioFormatFlagIsNonInterleaved = (1U << 5) };

// Only ever handled through pointers here; its fields are not used.
typedef struct AudioTimeStamp AudioTimeStamp;

#ifdef __cplusplus
}
#endif
