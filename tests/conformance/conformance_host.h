/* A minimal host for the plug-in library: the host's record, its service
 * function and a log of every message the library sends.
 *
 * The record layouts are written here from their byte offsets on purpose:
 * the library's own headers are not used, so that a layout mistake on
 * either side shows up as a failed check instead of cancelling out. */
#ifndef VITRELLE_CONFORMANCE_HOST_H
#define VITRELLE_CONFORMANCE_HOST_H

#include <stddef.h>
#include <stdint.h>

/* ---- host's record, by byte offset ---- */
enum {
    FR_HOST_VERSION_MAJOR = 0,
    FR_HOST_VERSION_MINOR = 4,
    FR_PLUGIN_VERSION_MAJOR = 136,
    FR_PLUGIN_VERSION_MINOR = 140,
    FR_FILTER_NAME = 144,
    FR_FILTER_NAME_SIZE = 128,
    FR_PLUGIN_DATA = 272,
    FR_PLUGIN_DATA_SIZE = 276,
    FR_HOST_SERVICE = 280,
    FR_IMAGE_WIDTH = 296,
    FR_IMAGE_HEIGHT = 300,
    FR_WORK_RECT = 308,
    FR_DEST_BUFFER = 328,
    FR_SOURCE_BUFFER = 332,
    FR_SIZE = 336,
    /* The library may write only this range of the record. */
    FR_PLUGIN_FIRST = 136,
    FR_PLUGIN_END = 280,
    /* Extra bytes behind the record, to catch writes past its end. */
    FR_ALLOC_SIZE = FR_SIZE + 64
};

/* ---- the library's settings record, as the host sees it ---- */
enum {
    MS_SCRIPT_DEPTH = 0,
    MS_REOPEN_REQUESTER = 4,
    MS_FADE = 16,
    MS_PIVOT_X = 32,
    MS_PIVOT_Y = 40,
    MS_PIVOT_Z = 48,
    MS_ANGLE = 56,
    MS_PARAM_SET = 132,
    MS_SIZE = 136
};

/* ---- host's image buffer record ---- */
enum {
    IB_WIDTH = 0,
    IB_HEIGHT = 4,
    IB_CHANNEL0 = 8,
    IB_CHANNEL1 = 9,
    IB_CHANNEL2 = 10,
    IB_ALPHA = 11,
    IB_PIXELS = 12,
    IB_FILL = 32,
    IB_SIZE = 36
};

/* ---- message codes ---- */
enum {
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

enum { LOC_FILTER_NAME = 100 };

/* Word access at byte offsets; memcpy keeps it free of alignment and
 * aliasing assumptions. */
int32_t GetWord(const void *base, size_t offset);
void SetWord(void *base, size_t offset, int32_t value);
void *GetPointer(const void *base, size_t offset);
void SetPointer(void *base, size_t offset, const void *value);
double GetDouble(const void *base, size_t offset);
void SetDouble(void *base, size_t offset, double value);

/* ---- the loaded library ---- */
enum {
    PI_OPEN,
    PI_ABOUT,
    PI_PARAMETERS,
    PI_MSG,
    PI_SEQUENCE_START,
    PI_START,
    PI_WORK,
    PI_FINISH,
    PI_CLOSE,
    PI_COUNT
};

typedef struct {
    const char *name;
    const void *address;
    int calls;
    int unbalancedCalls; /* calls that returned with the stack moved: not cdecl */
} EntryPoint;

extern EntryPoint gEntries[PI_COUNT];
/* The row function the library hands to HS_ROW_LOOP, counted the same way. */
extern EntryPoint gRowFunction;
/* The innermost entry point running, for the crash report. */
extern const char *gCurrentEntry;

/* Calls an entry point with 32-bit words, checking that it returns with the
 * caller's stack as it was (the caller pops the arguments). */
int32_t CallEntry(int which, const uint32_t *args, int count);

int32_t CallOpen(uint8_t *record);
int32_t CallAbout(uint8_t *record);
int32_t CallParameters(uint8_t *record, const char *script);
int32_t CallMsg(uint8_t *record, int32_t code, int32_t requester, int32_t *event);
void CallClose(uint8_t *record);

/* ---- message log ---- */
enum { LOG_WORDS = 9, LOG_TEXT = 320, LOG_ENTRIES = 512 };

typedef struct {
    int32_t code;
    int depth;    /* 0 for messages sent from an entry point the test called,
                     1 and more for those sent during HS_APPLY_FILTER */
    int known;    /* the code is one the host knows */
    int recordOk; /* sent with the record the entry point was given */
    int wordCount;
    int32_t words[LOG_WORDS];
    unsigned textMask; /* bit i: word i is text and was copied */
    char text[LOG_WORDS][LOG_TEXT];
    int32_t answer;
    int answered;
} LogEntry;

/* What the host found while it applied the filter, for the latest apply. */
typedef struct {
    int count; /* applies since HostReset */
    int haveSettings;
    uint8_t settings[MS_SIZE]; /* settings record on entry to HS_APPLY_FILTER */
    int32_t sequenceStartResult;
    int32_t startResult;
    int32_t workResult;
    uint32_t destChecksum; /* destination after PI_Work */
} ApplyReport;

/* The host's answers, set by each test before it calls the library. */
typedef struct {
    int32_t locHandle;     /* answer to HS_LOC_OPEN */
    const char *locName;   /* string 100 of that file; 0: missing */
    const char *prefOpen;  /* stored "Open" preference; 0: not stored */
    int32_t messageResult; /* answer to HS_MESSAGE */
} HostAnswers;

typedef struct {
    HostAnswers answers;
    uint8_t *record; /* the record of the current entry point call */
    int depth;
    int count;
    int overflow;
    LogEntry log[LOG_ENTRIES];
    ApplyReport apply;
} Host;

extern Host gHost;

/* Clears the log and the apply report and sets the answers. */
void HostReset(const HostAnswers *answers);

const char *MessageName(int32_t code);
/* One readable line for a logged message. */
void FormatEntry(const LogEntry *entry, char *out, size_t size);

/* A record as the host hands it over: zeroed, host version 6.0, host-owned
 * bytes filled with a pattern, image buffers attached. */
uint8_t *NewRecord(void);
/* A record for a width x height image whose buffers hold their components
 * in the order red, green, blue, alpha; both start out black and clear. */
uint8_t *NewImageRecord(int width, int height);
void FreeRecord(uint8_t *record);

/* Checksum of an image buffer's pixels. */
uint32_t BufferChecksum(const uint8_t *buffer);

#endif
