// Records, function types and message codes shared by the plug-in and any host.
// The layouts are byte-exact for 32-bit targets, where every pointer is 4 bytes;
// on 64-bit builds pointers widen and the offsets move, which only the native
// tests and the reference host see.
#ifndef VITRELLE_HOST_API_H
#define VITRELLE_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
// Host and plug-in call each other through function pointers, so both sides must agree on who
// clears the stack. On 32-bit Windows a mismatched convention would corrupt it, which is why every
// function type below carries this macro.
#define VT_CDECL __cdecl
#else
#define VT_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Declared ahead because the function types below take pointers to these records, and the records
// in turn hold such functions. In C, a struct first named inside a parameter list would be a
// separate type local to that prototype.
struct FilterRecord;
struct ImageBuffer;
struct ParamSet;

// Message blocks are arrays of pointer-sized words: 32-bit words on the target.
typedef intptr_t HostWord;

// One synchronous host request; the result is an integer, a pointer or a handle.
typedef HostWord(VT_CDECL *HostService)(struct FilterRecord *record, int32_t code, HostWord *block);

// Row function run by HS_ROW_LOOP; the first argument carries no meaning for the plug-in.
typedef int32_t(VT_CDECL *RowFunction)(int32_t unused, int32_t firstRow, int32_t lastRow, void *user);

// The buffer passes itself as the first argument, as in buffer->fill(buffer, value), since a C
// function pointer carries no object.
typedef void(VT_CDECL *BufferFill)(struct ImageBuffer *buffer, int32_t value);

// One picture as the sampler reads it: 4-byte pixels in rows packed at width * 4 bytes. There is
// no stride field, so rows with padding cannot be described by this record.
struct ImageBuffer {
    int32_t width;
    int32_t height;
    // These four bytes are positions inside a pixel, not colour values. With 2, 1, 0, 3 the first
    // channel is read from byte 2 of each pixel and alpha from byte 3.
    uint8_t channel0;
    uint8_t channel1;
    uint8_t channel2;
    uint8_t alphaChannel;
    // Pixel (x, y) starts at byte (y * width + x) * 4; in an image 3 wide, pixel (1, 2) starts at
    // byte 28.
    uint8_t *pixels;
    // Holds the place of 16 bytes, so that fill lands at offset 32 on the target.
    uint32_t hostData[4];
    BufferFill fill;
};

// The record handed to most entry points and back to the host with each service call. Field order
// and array lengths are a binary contract: inserting, removing or resizing a field shifts
// everything behind it for hosts already built.
struct FilterRecord {
    int32_t hostVersionMajor;
    int32_t hostVersionMinor;
    // The hostData arrays keep later fields in place. This one spans bytes 8 to 135, which puts
    // pluginVersionMajor at 136.
    uint8_t hostData0[128];
    int32_t pluginVersionMajor;
    int32_t pluginVersionMinor;
    char filterName[128];
    void *pluginData;
    int32_t pluginDataSize;
    // The way from plug-in to host: called with this record, one of the HS_ codes and a block of
    // words laid out as that code requires.
    HostService hostService;
    uint8_t hostData1[12];
    int32_t imageWidth;
    int32_t imageHeight;
    uint8_t hostData2[4];
    int32_t workRect[4];
    uint8_t hostData3[4];
    struct ImageBuffer *destBuffer;
    struct ImageBuffer *sourceBuffer;
};

typedef int32_t(VT_CDECL *ParamNotify)(struct ParamSet *set, int32_t id);
// The initial pointer carries no length, so kind is the one argument that tells how many doubles
// lie behind it.
typedef int32_t(VT_CDECL *ParamDefine)(struct ParamSet *set, int32_t id, const char *name, int32_t kind,
                                       double *initial);
typedef int32_t(VT_CDECL *ParamSetValue)(struct ParamSet *set, int32_t id, double *value);
// Neither kind nor size is passed, so destination must have room for as many doubles as the
// parameter was defined with.
typedef int32_t(VT_CDECL *ParamGetValue)(struct ParamSet *set, int32_t id, double *destination);
typedef int32_t(VT_CDECL *ParamOwnerCall)(struct ParamSet *set, int32_t zero, const char *ownerName);
typedef int32_t(VT_CDECL *ParamDestroy)(struct ParamSet *set);

// A hand-made method table: functions are called through the record and get it back as their first
// argument, as in set->getValue(set, id, destination). Its ten slots are each one pointer wide, so
// slot n lies at n * 4 on the target.
struct ParamSet {
    HostWord hostSlot0;
    ParamNotify notify;
    // A data pointer in the midst of the function slots; it must stay third, or define and the
    // slots after it move.
    struct FilterRecord *owner;
    ParamDefine define;
    ParamSetValue setValue;
    ParamGetValue getValue;
    HostWord hostSlot6;
    ParamOwnerCall requesterClosed;
    ParamOwnerCall endDefinition;
    ParamDestroy destroy;
};

// Host service messages.
enum {
    // Values for the code argument of HostService. They are part of the binary interface, so an
    // existing number must not be changed or reused.
    HS_APPLY_FILTER = 130,
    HS_MESSAGE = 134,
    HS_UPDATE_RECT = 138,
    HS_RUN_SCRIPT = 139,
    HS_READ_PIXELS = 140,
    HS_CLOSE_REQUESTER = 229,
    HS_REQUESTER = 230,
    HS_OPEN_REQUESTER = 234,
    HS_GRAB_SCREEN = 328,
    HS_RELEASE_SCREEN = 329,
    HS_PREF_WRITE = 728,
    HS_PREF_READ = 729,
    HS_NEW_BUFFER = 838,
    HS_FREE_BUFFER = 839,
    HS_ROW_LOOP = 968,
    HS_LOC_OPEN = 1228,
    HS_LOC_STRING = 1230,
    HS_NEW_PARAMSET = 1428
};

// Sub-operations of HS_REQUESTER (first block word).
enum {
    // These share one HS_ code; the words after the first are read according to the operation
    // chosen here.
    RQ_SET_TITLE = 2,
    RQ_RAISE = 3,
    RQ_ADD_CONTROL = 10,
    RQ_SET_FLAGS = 12,
    RQ_SET_HELP = 13,
    RQ_GET_TEXT = 24,
    RQ_SET_TEXT = 25,
    RQ_SET_SUFFIX = 30,
    RQ_SET_IMAGE = 31,
    RQ_SET_LABEL = 34,
    RQ_SET_DIAL = 40,
    RQ_DIAL_VALUE = 41,
    RQ_DIAL_DONE = 42
};

// Messages the host reports to PI_Msg.
enum {
    // Arrive as the code argument of PI_MsgProc, a number space separate from the HS_ and RQ_
    // codes.
    MSG_CLOSED = 101,
    MSG_TEXT_CHANGED = 106,
    MSG_REFRESH = 110,
    MSG_RESET = 120,
    MSG_DIAL_REQUEST = 200,
    MSG_CONTROL_COMMIT = 201,
    MSG_ARROW_STEP = 212,
    MSG_SCREEN_END = 1000,
    MSG_SCREEN_MOUSE = 1002
};

// Parameter ids of the key-framed set.
enum { PARAM_POSITION = -65557, PARAM_ANGLE = -65543, PARAM_FADE = -65556 };

// Kinds passed to ParamSet define: the number of doubles a value holds.
enum { PARAM_KIND_TRIPLE = 5, PARAM_KIND_SINGLE = 1 };

// Entry point types, for hosts that resolve them by name.
typedef int32_t(VT_CDECL *PI_OpenProc)(struct FilterRecord *record);
typedef int32_t(VT_CDECL *PI_AboutProc)(struct FilterRecord *record);
typedef int32_t(VT_CDECL *PI_ParametersProc)(struct FilterRecord *record, const char *script);
typedef int32_t(VT_CDECL *PI_MsgProc)(struct FilterRecord *record, int32_t code, HostWord requester,
                                      int32_t *event);
// Unlike most entry points, this one and PI_StartProc receive plain words and no record, so they
// cannot reach the host service through their arguments.
typedef int32_t(VT_CDECL *PI_SequenceStartProc)(int32_t word0, int32_t word1);
typedef int32_t(VT_CDECL *PI_StartProc)(int32_t word0, int32_t word1, int32_t word2, int32_t word3,
                                        int32_t word4);
typedef int32_t(VT_CDECL *PI_WorkProc)(struct FilterRecord *record);
// PI_FinishProc and PI_CloseProc return nothing, so a failure in them cannot be reported through
// the result.
typedef void(VT_CDECL *PI_FinishProc)(struct FilterRecord *record);
typedef void(VT_CDECL *PI_CloseProc)(struct FilterRecord *record);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
// C++ has static_assert as a keyword, while C11 spells it _Static_assert unless assert.h is
// included.
#define VT_STATIC_ASSERT static_assert
#else
#define VT_STATIC_ASSERT _Static_assert
#endif
// A moved field stops the 32-bit build here; a 64-bit build skips these checks and so does not
// prove the layout. There pluginData takes 8 bytes, which moves hostService from 280 to 288.
VT_STATIC_ASSERT(offsetof(struct FilterRecord, hostVersionMajor) == 0, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, hostVersionMinor) == 4, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, hostData0) == 8, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, pluginVersionMajor) == 136, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, pluginVersionMinor) == 140, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, filterName) == 144, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, pluginData) == 272, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, pluginDataSize) == 276, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, hostService) == 280, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, hostData1) == 284, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, imageWidth) == 296, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, imageHeight) == 300, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, hostData2) == 304, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, workRect) == 308, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, hostData3) == 324, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, destBuffer) == 328, "FilterRecord layout");
VT_STATIC_ASSERT(offsetof(struct FilterRecord, sourceBuffer) == 332, "FilterRecord layout");
// The offsets alone would miss a field appended at the end; the last pointer at 332 plus 4 bytes
// gives 336.
VT_STATIC_ASSERT(sizeof(struct FilterRecord) == 336, "FilterRecord size");

VT_STATIC_ASSERT(offsetof(struct ImageBuffer, width) == 0, "ImageBuffer layout");
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, height) == 4, "ImageBuffer layout");
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, channel0) == 8, "ImageBuffer layout");
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, channel1) == 9, "ImageBuffer layout");
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, channel2) == 10, "ImageBuffer layout");
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, alphaChannel) == 11, "ImageBuffer layout");
// The four position bytes fill 8 to 11, so the pointer follows at 12 without padding.
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, pixels) == 12, "ImageBuffer layout");
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, hostData) == 16, "ImageBuffer layout");
VT_STATIC_ASSERT(offsetof(struct ImageBuffer, fill) == 32, "ImageBuffer layout");
VT_STATIC_ASSERT(sizeof(struct ImageBuffer) == 36, "ImageBuffer size");

VT_STATIC_ASSERT(offsetof(struct ParamSet, hostSlot0) == 0, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, notify) == 4, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, owner) == 8, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, define) == 12, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, setValue) == 16, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, getValue) == 20, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, hostSlot6) == 24, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, requesterClosed) == 28, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, endDefinition) == 32, "ParamSet layout");
VT_STATIC_ASSERT(offsetof(struct ParamSet, destroy) == 36, "ParamSet layout");
VT_STATIC_ASSERT(sizeof(struct ParamSet) == 40, "ParamSet size");
#endif

#endif
