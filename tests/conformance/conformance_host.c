/*
 * Plays the host for the plug-in library: it builds filter records and images, calls the entry
 * points and answers the messages they send back. A call goes from CallOpen and its siblings
 * through CallWithRecord and CallEntry to CallCdecl, and the library's messages come in at
 * Service, which logs them in gHost and passes them to a handler. HS_APPLY_FILTER closes the
 * circle, as its handler calls the render entry points while PI_Parameters is still running.
 * HostReset must come before a test's first call, because it clears the log and sets the answers.
 * The state is global and has no locking, so calls belong on one thread.
 */
#include "conformance_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(__i386__)
#error "the host calls the library through 32-bit x86 code"
#endif

/* Indexed by the PI_ constants, with the names tied to them by designated initialisers. The
   addresses stay 0 until the test program has looked them up, and that must happen before the
   first CallEntry. */
EntryPoint gEntries[PI_COUNT] = {
    [PI_OPEN] = {"PI_Open", 0, 0, 0},
    [PI_ABOUT] = {"PI_About", 0, 0, 0},
    [PI_PARAMETERS] = {"PI_Parameters", 0, 0, 0},
    [PI_MSG] = {"PI_Msg", 0, 0, 0},
    [PI_SEQUENCE_START] = {"PI_SequenceStart", 0, 0, 0},
    [PI_START] = {"PI_Start", 0, 0, 0},
    [PI_WORK] = {"PI_Work", 0, 0, 0},
    [PI_FINISH] = {"PI_Finish", 0, 0, 0},
    [PI_CLOSE] = {"PI_Close", 0, 0, 0},
};

/* Holds counters for the row functions the library hands over. The address stays 0, because
   RowLoop takes it from each message. */
EntryPoint gRowFunction = {"row function of HS_ROW_LOOP", 0, 0, 0};

/* Answers, message log, current record, nesting depth and the report of the last render, shared by
   the call helpers, Service and the tests. */
Host gHost;

/* ---------------------------------------------------------------- words */

int32_t GetWord(const void *base, size_t offset) {
    /* The accessors copy bytes with memcpy, so a field may lie at any offset and the record needs
       no struct whose padding could differ from the host's layout. */
    int32_t value;
    memcpy(&value, (const uint8_t *)base + offset, sizeof(value));
    return value;
}

void SetWord(void *base, size_t offset, int32_t value) {
    memcpy((uint8_t *)base + offset, &value, sizeof(value));
}

/* A pointer takes four bytes here, as the check for 32-bit x86 above ensures, and so fills exactly
   one word of the record. */
void *GetPointer(const void *base, size_t offset) {
    void *value;
    memcpy(&value, (const uint8_t *)base + offset, sizeof(value));
    return value;
}

void SetPointer(void *base, size_t offset, const void *value) {
    memcpy((uint8_t *)base + offset, &value, sizeof(value));
}

double GetDouble(const void *base, size_t offset) {
    double value;
    memcpy(&value, (const uint8_t *)base + offset, sizeof(value));
    return value;
}

void SetDouble(void *base, size_t offset, double value) {
    memcpy((uint8_t *)base + offset, &value, sizeof(value));
}

/* ---------------------------------------------------------------- calls */

/* Pushes the words, calls, and reports whether the callee left the stack
 * pointer where it was at the call: a cdecl callee does, a callee that pops
 * its own arguments does not. The stack is restored either way. */
static uint32_t CallCdecl(const void *function, const uint32_t *args, int count, int *balanced) {
    /* The assembly saves esp in edi, makes room for count words and rounds esp down to a multiple
       of 16. It then copies the words from last to first, so that args[0] lies at the top of the
       stack. Four words take 16 bytes; one word takes 4 and the rounding adds the rest. */
    uint32_t result;
    /* esp is kept in esi over the call, as a callee must preserve that register. If it is equal
       afterwards, same becomes 1. A callee that popped four words itself would leave esp 16 higher
       and give 0. */
    int same;
    /* The address travels in edx, which a callee may change. It is therefore an in-out operand on
       a variable of its own, and args is not affected. */
    const uint32_t *words = args;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "leal 0(,%%ecx,4), %%esi\n\t"
        "subl %%esi, %%esp\n\t"
        "andl $-16, %%esp\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "decl %%ecx\n\t"
        "movl (%%edx,%%ecx,4), %%esi\n\t"
        "movl %%esi, (%%esp,%%ecx,4)\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl %%esp, %%esi\n\t"
        "call *%%eax\n\t"
        "xorl %%ecx, %%ecx\n\t"
        "cmpl %%esi, %%esp\n\t"
        "sete %%cl\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(result), "=c"(same), "+d"(words)
        : "0"(function), "1"(count)
        : "esi", "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    *balanced = same;
    /* The value of eax. For a function that returns nothing it has no meaning, which is why
       CallClose drops it. */
    return result;
}

/* Name of the entry point now running, or NULL between calls; the crash handler reads it. */
const char *gCurrentEntry;

int32_t CallEntry(int which, const uint32_t *args, int count) {
    EntryPoint *entry = &gEntries[which];
    /* Entry points nest: PI_Parameters sends HS_APPLY_FILTER, whose handler calls PI_Work.
       Restoring the outer name makes a crash after the render count against PI_Parameters again. */
    const char *outer = gCurrentEntry;
    gCurrentEntry = entry->name;
    int balanced = 0;
    uint32_t result = CallCdecl(entry->address, args, count, &balanced);
    gCurrentEntry = outer;
    /* Counted after the return, so a call that crashes does not appear in the totals. */
    entry->calls += 1;
    if (!balanced) {
        entry->unbalancedCalls += 1;
    }
    return (int32_t)result;
}

/* Turns a pointer into an argument word. Going through uintptr_t makes the narrowing explicit;
   nothing is lost with 32-bit pointers. */
static uint32_t Word(const void *pointer) {
    return (uint32_t)(uintptr_t)pointer;
}

/* The record of the outermost call stays current while nested calls (the
 * render calls of HS_APPLY_FILTER) run with the same record. */
static int32_t CallWithRecord(uint8_t *record, int which, const uint32_t *args, int count) {
    /* Service compares the record in each message with gHost.record, so it has to be set before
       the call and put back afterwards. */
    uint8_t *outer = gHost.record;
    gHost.record = record;
    int32_t result = CallEntry(which, args, count);
    gHost.record = outer;
    return result;
}

int32_t CallOpen(uint8_t *record) {
    uint32_t args[] = {Word(record)};
    return CallWithRecord(record, PI_OPEN, args, 1);
}

int32_t CallAbout(uint8_t *record) {
    uint32_t args[] = {Word(record)};
    return CallWithRecord(record, PI_ABOUT, args, 1);
}

int32_t CallParameters(uint8_t *record, const char *script) {
    uint32_t args[] = {Word(record), Word(script)};
    return CallWithRecord(record, PI_PARAMETERS, args, 2);
}

/* The event is passed by address, so it must be writable and stay valid until the call returns. */
int32_t CallMsg(uint8_t *record, int32_t code, int32_t requester, int32_t *event) {
    uint32_t args[] = {Word(record), (uint32_t)code, (uint32_t)requester, Word(event)};
    return CallWithRecord(record, PI_MSG, args, 4);
}

void CallClose(uint8_t *record) {
    uint32_t args[] = {Word(record)};
    CallWithRecord(record, PI_CLOSE, args, 1);
}

/* ---------------------------------------------------------------- images */

enum { IMAGE_WIDTH = 640, IMAGE_HEIGHT = 480, BUFFER_RECORD_SIZE = 64 };

/* Called by the library through the pointer at IB_FILL. The four bytes of value go into each pixel
   in memory order, lowest byte first on x86: 0x04030201 gives the bytes 1, 2, 3, 4. */
static void __cdecl FillBuffer(uint8_t *buffer, int32_t value) {
    uint8_t *pixels = GetPointer(buffer, IB_PIXELS);
    size_t count = (size_t)GetWord(buffer, IB_WIDTH) * (size_t)GetWord(buffer, IB_HEIGHT);
    for (size_t i = 0; i < count; ++i) {
        memcpy(pixels + 4 * i, &value, 4);
    }
}

/* A buffer with the byte order blue, green, red, alpha, so that a library
 * assuming another order cannot pass by accident. */
static uint8_t *NewBufferWithOrder(int width, int height, const uint8_t order[4]) {
    /* Record and pixels are two allocations, both zeroed, and the record owns the pixels;
       FreeBuffer releases them together. Running out of memory ends the program with 2, so callers
       need no null check. */
    uint8_t *buffer = calloc(1, BUFFER_RECORD_SIZE);
    uint8_t *pixels = calloc((size_t)width * (size_t)height, 4);
    if (buffer == NULL || pixels == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    SetWord(buffer, IB_WIDTH, width);
    SetWord(buffer, IB_HEIGHT, height);
    buffer[IB_CHANNEL0] = order[0];
    buffer[IB_CHANNEL1] = order[1];
    buffer[IB_CHANNEL2] = order[2];
    buffer[IB_ALPHA] = order[3];
    SetPointer(buffer, IB_PIXELS, pixels);
    void(__cdecl * fill)(uint8_t *, int32_t) = FillBuffer;
    memcpy(buffer + IB_FILL, &fill, sizeof(fill));
    return buffer;
}

static uint8_t *NewBuffer(int width, int height) {
    /* Positions of the components within a pixel: channel 0 is at byte 2, channel 1 at byte 1,
       channel 2 at byte 0 and alpha at byte 3. */
    static const uint8_t kBgra[4] = {2, 1, 0, 3};
    return NewBufferWithOrder(width, height, kBgra);
}

static void FreeBuffer(uint8_t *buffer) {
    if (buffer != NULL) {
        /* The pixels go first, as their address is stored in the record that is freed next. */
        free(GetPointer(buffer, IB_PIXELS));
        free(buffer);
    }
}

/* Premultiplied test picture: every component varies, colour never above alpha. */
static void PaintSource(uint8_t *buffer) {
    int width = GetWord(buffer, IB_WIDTH);
    int height = GetWord(buffer, IB_HEIGHT);
    uint8_t *pixels = GetPointer(buffer, IB_PIXELS);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = pixels + 4 * ((size_t)y * (size_t)width + (size_t)x);
            /* The mask leaves 0 to 127, so alpha runs from 128 to 255. At x = 10, y = 5 the sum is
               85 and alpha is 213; in a 640 by 480 image the channels become 3, 2 and 12. */
            int alpha = 128 + ((x * 7 + y * 3) & 127);
            p[buffer[IB_ALPHA]] = (uint8_t)alpha;
            p[buffer[IB_CHANNEL0]] = (uint8_t)(alpha * x / width);
            p[buffer[IB_CHANNEL1]] = (uint8_t)(alpha * y / height);
            p[buffer[IB_CHANNEL2]] = (uint8_t)(alpha * ((x + y) & 255) / 255);
        }
    }
}

static void CopyPixels(uint8_t *to, const uint8_t *from) {
    /* The size is taken from the source buffer, so the target must be at least as large. Both
       record builders create the two buffers with equal dimensions. */
    size_t bytes = (size_t)GetWord(from, IB_WIDTH) * (size_t)GetWord(from, IB_HEIGHT) * 4;
    memcpy(GetPointer(to, IB_PIXELS), GetPointer(from, IB_PIXELS), bytes);
}

/* Covers the pixel bytes but not the buffer's own fields, whose pointers change from run to run.
   The multiplication is meant to wrap at 32 bits. */
uint32_t BufferChecksum(const uint8_t *buffer) {
    const uint8_t *pixels = GetPointer(buffer, IB_PIXELS);
    size_t bytes = (size_t)GetWord(buffer, IB_WIDTH) * (size_t)GetWord(buffer, IB_HEIGHT) * 4;
    uint32_t hash = 2166136261u; /* FNV-1a */
    for (size_t i = 0; i < bytes; ++i) {
        hash = (hash ^ pixels[i]) * 16777619u;
    }
    return hash;
}

/* ---------------------------------------------------------------- service */

static int32_t __cdecl Service(uint8_t *record, int32_t code, int32_t *block);

/* Host-owned bytes get a pattern instead of zeros, so that a write there
 * is seen. */
static void FillHostBytes(uint8_t *record, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        /* The value depends on the offset, so bytes that were moved show up as well as bytes that
           were cleared. At offset 8 the product is 296, its low byte 0x28, and the result 0x72. */
        record[i] = (uint8_t)(0x5A ^ (i * 37));
    }
}

static uint8_t *NewBareRecord(int width, int height) {
    uint8_t *record = calloc(1, FR_ALLOC_SIZE);
    if (record == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    /* The patterns go in before the fields below are set, so that they cannot overwrite a real
       value. */
    FillHostBytes(record, 8, 136);
    FillHostBytes(record, 284, 296);
    FillHostBytes(record, 304, 308);
    FillHostBytes(record, 324, 328);
    /* Guard bytes behind the record proper, which reveal a write past its end. */
    FillHostBytes(record, FR_SIZE, FR_ALLOC_SIZE);
    /* 6.0: a host with the row loop. */
    SetWord(record, FR_HOST_VERSION_MAJOR, 6);
    SetWord(record, FR_HOST_VERSION_MINOR, 0);
    /* Assigned to a typed pointer first, so the compiler checks Service against the signature the
       library will call, and then copied into the record as bytes. */
    int32_t(__cdecl * service)(uint8_t *, int32_t, int32_t *) = Service;
    memcpy(record + FR_HOST_SERVICE, &service, sizeof(service));
    SetWord(record, FR_IMAGE_WIDTH, width);
    SetWord(record, FR_IMAGE_HEIGHT, height);
    /* Four words that make the work area the whole image, starting at 0, 0. */
    SetWord(record, FR_WORK_RECT + 0, 0);
    SetWord(record, FR_WORK_RECT + 4, 0);
    SetWord(record, FR_WORK_RECT + 8, width);
    SetWord(record, FR_WORK_RECT + 12, height);
    return record;
}

uint8_t *NewRecord(void) {
    uint8_t *record = NewBareRecord(IMAGE_WIDTH, IMAGE_HEIGHT);
    uint8_t *source = NewBuffer(IMAGE_WIDTH, IMAGE_HEIGHT);
    uint8_t *dest = NewBuffer(IMAGE_WIDTH, IMAGE_HEIGHT);
    PaintSource(source);
    /* The destination begins as a copy of the source; ApplyFilter copies it again before each
       render. */
    CopyPixels(dest, source);
    SetPointer(record, FR_SOURCE_BUFFER, source);
    SetPointer(record, FR_DEST_BUFFER, dest);
    return record;
}

/* Unlike NewRecord, this leaves both images zeroed, so the caller has to paint the source before
   rendering. */
uint8_t *NewImageRecord(int width, int height) {
    static const uint8_t kRgba[4] = {0, 1, 2, 3};
    uint8_t *record = NewBareRecord(width, height);
    SetPointer(record, FR_SOURCE_BUFFER, NewBufferWithOrder(width, height, kRgba));
    SetPointer(record, FR_DEST_BUFFER, NewBufferWithOrder(width, height, kRgba));
    return record;
}

/* Releases what the host allocated. The settings record is not freed here, so PI_Close has to be
   called first on a record that has one. */
void FreeRecord(uint8_t *record) {
    FreeBuffer(GetPointer(record, FR_SOURCE_BUFFER));
    FreeBuffer(GetPointer(record, FR_DEST_BUFFER));
    free(record);
}

void HostReset(const HostAnswers *answers) {
    /* Also clears the current record and the depth, so it must not run while a library call is in
       progress. The counters in gEntries are kept. */
    memset(&gHost, 0, sizeof(gHost));
    /* Copies the pointers in answers and not the strings, which must therefore outlive the calls
       that follow. */
    gHost.answers = *answers;
}

typedef int32_t (*Handler)(uint8_t *record, const int32_t *block);

/* The whole render sequence of a real host for one image. Later checks of
 * rendered pictures hook in here. */
static int32_t ApplyFilter(uint8_t *record, const int32_t *block) {
    (void)block;
    ApplyReport *report = &gHost.apply;
    /* Counts the applies since the report was last cleared, so that a test can notice a second
       one. */
    report->count += 1;
    const uint8_t *settings = GetPointer(record, FR_PLUGIN_DATA);
    report->haveSettings = settings != NULL;
    if (settings != NULL) {
        /* Copied now because PI_Parameters restores some fields before it returns; a test that
           looked later would miss the values the render worked with. */
        memcpy(report->settings, settings, MS_SIZE);
    }
    uint8_t *source = GetPointer(record, FR_SOURCE_BUFFER);
    uint8_t *dest = GetPointer(record, FR_DEST_BUFFER);
    /* Each render starts from the unfiltered picture, so pixels the library leaves alone equal the
       source and no earlier result shines through. */
    CopyPixels(dest, source);

    uint32_t sequence[] = {0, 0};
    /* The results are stored and not acted on: the later steps run even after a failure, and the
       tests judge the stored values. */
    report->sequenceStartResult = CallWithRecord(record, PI_SEQUENCE_START, sequence, 2);
    uint32_t start[] = {0, 0, 0, 0, 0};
    report->startResult = CallWithRecord(record, PI_START, start, 5);
    uint32_t work[] = {Word(record)};
    report->workResult = CallWithRecord(record, PI_WORK, work, 1);
    /* Taken between PI_Work and PI_Finish, so it shows the picture as PI_Work left it. */
    report->destChecksum = BufferChecksum(dest);
    CallWithRecord(record, PI_FINISH, work, 1);
    return 1;
}

static int32_t RowLoop(uint8_t *record, const int32_t *block) {
    (void)record;
    const void *function = (const void *)(uintptr_t)(uint32_t)block[0];
    /* Nothing to call, so nothing is counted; the calling convention test then reports that no row
       function came. */
    if (function == NULL) {
        return 0;
    }
    /* Calls the function once, on this thread, with 0 as the first argument and words 1 to 3 of
       the block passed on unchanged. */
    uint32_t args[] = {0, (uint32_t)block[1], (uint32_t)block[2], (uint32_t)block[3]};
    int balanced = 0;
    CallCdecl(function, args, 4, &balanced);
    gRowFunction.calls += 1;
    gRowFunction.unbalancedCalls += !balanced;
    return 0;
}

static int32_t Message(uint8_t *record, const int32_t *block) {
    (void)record;
    (void)block;
    return gHost.answers.messageResult;
}

static int32_t LocOpen(uint8_t *record, const int32_t *block) {
    (void)record;
    (void)block;
    return gHost.answers.locHandle;
}

static int32_t LocString(uint8_t *record, const int32_t *block) {
    (void)record;
    /* Answers just the handle given out by LocOpen together with the string number for the filter
       name. Any other request gets 0, the same as a missing string, since a null locName also
       becomes 0. */
    if (gHost.answers.locHandle != 0 && block[0] == gHost.answers.locHandle && block[1] == LOC_FILTER_NAME) {
        return (int32_t)Word(gHost.answers.locName);
    }
    return 0;
}

/* Writes the stored value, or the caller's default, with at most the given
 * length including the terminator. */
static int32_t PrefRead(uint8_t *record, const int32_t *block) {
    (void)record;
    char *answer = (char *)(uintptr_t)(uint32_t)block[2];
    const char *fallback = (const char *)(uintptr_t)(uint32_t)block[3];
    int32_t limit = block[4];
    const char *value = gHost.answers.prefOpen;
    const char *key = (const char *)(uintptr_t)(uint32_t)block[1];
    /* The stored value applies to the key "Open" alone; another key, or no stored value, gets the
       caller's default. */
    if (value == NULL || key == NULL || strcmp(key, "Open") != 0) {
        value = fallback;
    }
    if (answer == NULL || limit <= 0) {
        return 0;
    }
    size_t length = value != NULL ? strlen(value) : 0;
    /* Leaves one byte for the terminator: with a limit of 255, at most 254 characters are copied.
       The limit is known to be positive here, so the subtraction cannot wrap. */
    if (length > (size_t)limit - 1) {
        length = (size_t)limit - 1;
    }
    /* With no stored value and no default, value is NULL and length 0; the copy is skipped and the
       answer becomes an empty string. */
    if (length > 0) {
        memcpy(answer, value, length);
    }
    answer[length] = '\0';
    return 0;
}

#define TEXT_WORD(i) (1u << (i))

/* How Service treats one message code. wordCount must not exceed LOG_WORDS, because that many
   words are copied into the log entry, and the block sent must be at least that long. */
typedef struct {
    int32_t code;
    const char *name;
    int wordCount;     /* words logged */
    unsigned textMask; /* words that are text */
    Handler handler;   /* 0: answered with 0 */
} MessageInfo;

static const MessageInfo kMessages[] = {
    {HS_APPLY_FILTER, "HS_APPLY_FILTER", 3, 0, ApplyFilter},
    {HS_MESSAGE, "HS_MESSAGE", 1, TEXT_WORD(0), Message},
    {HS_UPDATE_RECT, "HS_UPDATE_RECT", 4, 0, NULL},
    {HS_RUN_SCRIPT, "HS_RUN_SCRIPT", 2, TEXT_WORD(0), NULL},
    {HS_READ_PIXELS, "HS_READ_PIXELS", 7, 0, NULL},
    {HS_CLOSE_REQUESTER, "HS_CLOSE_REQUESTER", 1, 0, NULL},
    {HS_REQUESTER, "HS_REQUESTER", 9, 0, NULL},
    {HS_OPEN_REQUESTER, "HS_OPEN_REQUESTER", 5, 0, NULL},
    {HS_GRAB_SCREEN, "HS_GRAB_SCREEN", 3, 0, NULL},
    {HS_RELEASE_SCREEN, "HS_RELEASE_SCREEN", 3, 0, NULL},
    {HS_PREF_WRITE, "HS_PREF_WRITE", 3, TEXT_WORD(0) | TEXT_WORD(1) | TEXT_WORD(2), NULL},
    {HS_PREF_READ, "HS_PREF_READ", 5, TEXT_WORD(0) | TEXT_WORD(1) | TEXT_WORD(3), PrefRead},
    {HS_NEW_BUFFER, "HS_NEW_BUFFER", 3, 0, NULL},
    {HS_FREE_BUFFER, "HS_FREE_BUFFER", 1, 0, NULL},
    {HS_ROW_LOOP, "HS_ROW_LOOP", 8, 0, RowLoop},
    {HS_LOC_OPEN, "HS_LOC_OPEN", 2, TEXT_WORD(0), LocOpen},
    {HS_LOC_STRING, "HS_LOC_STRING", 2, 0, LocString},
    {HS_NEW_PARAMSET, "HS_NEW_PARAMSET", 2, TEXT_WORD(0) | TEXT_WORD(1), NULL},
};

static const MessageInfo *FindMessage(int32_t code) {
    for (size_t i = 0; i < sizeof(kMessages) / sizeof(kMessages[0]); ++i) {
        if (kMessages[i].code == code) {
            return &kMessages[i];
        }
    }
    return NULL;
}

const char *MessageName(int32_t code) {
    const MessageInfo *info = FindMessage(code);
    return info != NULL ? info->name : "unknown";
}

/* Takes a copy while the message is being handled, as the library may reuse or free its string
   afterwards. The target must hold LOG_TEXT bytes, and longer texts are cut without a mark. */
static void CopyText(char *to, const char *from) {
    if (from == NULL) {
        strcpy(to, "(null)");
        return;
    }
    size_t length = strlen(from);
    if (length > LOG_TEXT - 1) {
        length = LOG_TEXT - 1;
    }
    memcpy(to, from, length);
    to[length] = '\0';
}

/* Text on one line: line breaks shown as \n, long texts cut with "...". */
static void ShowText(char *out, size_t size, const char *text) {
    size_t used = 0;
    /* The margin of 5 covers a two-character line break, the dots and the terminator. With size 64
       the last round can start at 58 and end at 60; the dots bring it to 63, where the terminator
       fills the last byte. */
    for (; *text != '\0' && used + 5 < size; ++text) {
        if (*text == '\n') {
            out[used++] = '\\';
            out[used++] = 'n';
        } else {
            out[used++] = *text;
        }
    }
    if (*text != '\0') {
        memcpy(out + used, "...", 3);
        used += 3;
    }
    out[used] = '\0';
}

/* Gives one log entry as a line: name, code, words and answer, with "[apply]" in front if it was
   sent during a render. Output is cut at size, and the tests on used stop further writes once the
   line is full. */
void FormatEntry(const LogEntry *entry, char *out, size_t size) {
    size_t used = (size_t)snprintf(out, size, "%s%s (%d)", entry->depth > 0 ? "[apply] " : "",
                                   MessageName(entry->code), (int)entry->code);
    for (int i = 0; i < entry->wordCount && used < size; ++i) {
        const char *separator = i == 0 ? ": " : ", ";
        int32_t word = entry->words[i];
        int written;
        if (entry->textMask & TEXT_WORD(i)) {
            char shown[64];
            ShowText(shown, sizeof(shown), entry->text[i]);
            written = snprintf(out + used, size - used, "%s\"%s\"", separator, shown);
        } else if (word > -100000 && word < 100000) {
            written = snprintf(out + used, size - used, "%s%d", separator, (int)word);
        } else {
            written = snprintf(out + used, size - used, "%s0x%08x", separator, (unsigned)word);
        }
        used += written > 0 ? (size_t)written : 0;
    }
    /* An entry printed before its handler has run has no answer yet, so this part is left out. */
    if (used < size && entry->answered) {
        used += (size_t)snprintf(out + used, size - used, " -> %d", (int)entry->answer);
    }
    if (used < size && !entry->recordOk) {
        snprintf(out + used, size - used, " (sent with a foreign record)");
    }
}

static int32_t __cdecl Service(uint8_t *record, int32_t code, int32_t *block) {
    const MessageInfo *info = FindMessage(code);
    /* Takes the message once the log is full. It is still printed and answered, so the library
       goes on normally, and the overflow count makes the later comparison fail. */
    LogEntry scratch;
    LogEntry *entry = &scratch;
    if (gHost.count < LOG_ENTRIES) {
        entry = &gHost.log[gHost.count++];
    } else {
        gHost.overflow += 1;
    }
    memset(entry, 0, sizeof(*entry));
    entry->code = code;
    /* The depth before the handler runs: a message sent directly by an entry point under test gets
       0, and those sent while a handler is running get 1 or more. */
    entry->depth = gHost.depth;
    entry->known = info != NULL;
    entry->recordOk = record == gHost.record;
    /* Unknown codes: the block's length is unknown, so nothing is read. */
    if (info != NULL && block != NULL) {
        entry->wordCount = info->wordCount;
        memcpy(entry->words, block, (size_t)info->wordCount * sizeof(int32_t));
        for (int i = 0; i < info->wordCount; ++i) {
            if (info->textMask & TEXT_WORD(i)) {
                /* Replaces nothing in words: the pointer stays there too, so that a null pointer
                   can be told from a text. */
                CopyText(entry->text[i], (const char *)(uintptr_t)(uint32_t)block[i]);
                entry->textMask |= TEXT_WORD(i);
            }
        }
    }
    char line[1024];
    /* A message whose handler calls back into the library is shown before
     * the messages those calls send. */
    int nests = info != NULL && info->handler == ApplyFilter;
    if (nests) {
        FormatEntry(entry, line, sizeof(line));
        printf("      host: %s\n", line);
    }
    int32_t answer = 0;
    /* Messages without a handler, unknown codes and a null block are answered with 0. */
    if (info != NULL && info->handler != NULL && block != NULL) {
        gHost.depth += 1;
        answer = info->handler(record, block);
        gHost.depth -= 1;
    }
    /* The entry is still valid after nested messages, as the log is a fixed array and they were
       written to later places or to a scratch entry of their own. */
    entry->answer = answer;
    entry->answered = 1;
    if (!nests) {
        FormatEntry(entry, line, sizeof(line));
        printf("      host: %s\n", line);
    }
    return answer;
}
