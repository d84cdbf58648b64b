/* Conformance check of the built plug-in library: loads it the way the host
 * does, drives its entry points with a host record laid out by byte offset,
 * and checks what it writes and which messages it sends.
 *
 * Usage: vitrelle_conformance path\to\vitrelle.dll */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* After windows.h, whose types it uses. */
#include <bcrypt.h>

#include "conformance_host.h"
#include "tests/common/golden_cases.h"
#include "tests/common/test_images.h"

/* ---------------------------------------------------------------- report */

static int gPassed;
/* One failed check is enough to make main return 1; the count itself is just for the summary. */
static int gFailed;
/* Heading of the running group of checks. Check puts it before its text, so that a FAIL line can
   be understood on its own. Labels over 159 characters are cut by vsnprintf. */
static char gLabel[160];

static void SetLabel(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(gLabel, sizeof(gLabel), format, args);
    va_end(args);
    printf("\n== %s\n", gLabel);
}

/* Called at the normal end and also from OnCrash, so a run that breaks off still reports its
   counts. */
static void PrintSummary(void) {
    printf("\n%d passed, %d failed\n", gPassed, gFailed);
    fflush(stdout);
}

/* Counts and prints one result under the current label. The text states what is expected and reads
   the same for PASS and FAIL; callers print the value they got on a line of its own. Returning ok
   lets a caller stop where later steps depend on this one. */
static int Check(int ok, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    printf("%s  %s: %s\n", ok ? "PASS" : "FAIL", gLabel, text);
    if (ok) {
        gPassed += 1;
    } else {
        gFailed += 1;
    }
    return ok;
}

static int CheckWord(const char *what, int32_t got, int32_t want) {
    int ok = Check(got == want, "%s is %d", what, (int)want);
    if (!ok) {
        printf("        got %d\n", (int)got);
    }
    return ok;
}

/* Compares without tolerance: the values must arrive exactly as the script gave them. Seventeen
   significant digits are enough to tell any two different doubles apart in the printout. */
static int CheckDouble(const char *what, double got, double want) {
    int ok = Check(got == want, "%s is %.17g", what, want);
    if (!ok) {
        printf("        got %.17g\n", got);
    }
    return ok;
}

/* Both texts must be non-null and terminated, since strcmp reads them. The expected text is cut to
   60 characters in the PASS or FAIL line, whereas the text received is printed in full. */
static int CheckText(const char *what, const char *got, const char *want) {
    int ok = Check(strcmp(got, want) == 0, "%s is \"%.60s%s\"", what, want, strlen(want) > 60 ? "..." : "");
    if (!ok) {
        printf("        got \"%s\"\n", got);
    }
    return ok;
}

/* A crash in the library ends the run with a failure naming where it was. */
static LONG WINAPI OnCrash(EXCEPTION_POINTERS *info) {
    /* CallEntry keeps gCurrentEntry up to date, so NULL means that no entry point was running. A
       crash inside a row function is reported under the entry point that sent HS_ROW_LOOP, because
       RowLoop does not change the name. */
    Check(0, "%s crashed with exception 0x%08lx at %p", gCurrentEntry != NULL ? gCurrentEntry : "the host",
          (unsigned long)info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    PrintSummary();
    /* Ends the process here with the exit code of a failed run; the return below merely completes
       the function's signature. */
    ExitProcess(1);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* ---------------------------------------------------------------- messages */

typedef enum { W_EXACT, W_TEXT, W_NONZERO } WordKind;

/* What one word of a message block must be. W_EXACT uses value, W_TEXT uses text, and W_NONZERO
   uses neither, for addresses that differ from run to run. */
typedef struct {
    WordKind kind;
    int32_t value;
    const char *text;
} WordSpec;

/* One message the library should send. The first wordCount words are compared; logged words after
   them are ignored, so a test can leave out what it does not pin down. */
typedef struct {
    int32_t code;
    int wordCount;
    WordSpec words[LOG_WORDS];
} ExpectedMessage;

/* These three macros build the WordSpec initialisers, so that an expected message reads as a list
   of its words. */
#define WORD_IS(v) \
    { W_EXACT, (v), NULL }
#define WORD_TEXT(s) \
    { W_TEXT, 0, (s) }
#define WORD_SET \
    { W_NONZERO, 0, NULL }

/* Explains the first difference, or returns 0 when the message matches. */
static int DescribeMismatch(const LogEntry *got, const ExpectedMessage *want, char *out, size_t size) {
    /* The code is compared first, because the words of a different message would have other
       meanings and a difference in them would mislead. */
    if (got->code != want->code) {
        snprintf(out, size, "%s (%d) instead of %s (%d)", MessageName(got->code), (int)got->code,
                 MessageName(want->code), (int)want->code);
        return 1;
    }
    for (int i = 0; i < want->wordCount; ++i) {
        const WordSpec *spec = &want->words[i];
        int32_t word = got->words[i];
        switch (spec->kind) {
            case W_EXACT:
                if (word != spec->value) {
                    snprintf(out, size, "word %d is %d, expected %d", i, (int)word, (int)spec->value);
                    return 1;
                }
                break;
            case W_NONZERO:
                if (word == 0) {
                    snprintf(out, size, "word %d is 0, expected a pointer", i);
                    return 1;
                }
                break;
            case W_TEXT:
                /* Compares the copy the host took when the message arrived, as the library's own
                   string may be gone by now. A null pointer is logged as the text "(null)", so the
                   word itself is tested for 0 first. */
                if (word == 0 || strcmp(got->text[i], spec->text) != 0) {
                    snprintf(out, size, "word %d is \"%.60s\", expected \"%.60s\"", i,
                             word == 0 ? "(null)" : got->text[i], spec->text);
                    return 1;
                }
                break;
        }
    }
    /* Tested last, so that a wrong code or word is reported in preference to a wrong record
       pointer. */
    if (!got->recordOk) {
        snprintf(out, size, "sent with another record than the entry point was given");
        return 1;
    }
    return 0;
}

/* Joins the expected message names with commas for the check's text. An empty list gives
   "nothing", so the line reads, for example, "PI_Close without settings sends nothing". */
static void ListExpected(const ExpectedMessage *expected, int count, char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < count && used < size; ++i) {
        int written =
            snprintf(out + used, size - used, "%s%s", i > 0 ? ", " : "", MessageName(expected[i].code));
        /* snprintf returns the length it would have needed, so used can pass size when the list is
           cut. The loop condition then stops before size - used could wrap around. */
        used += written > 0 ? (size_t)written : 0;
    }
    if (count == 0) {
        snprintf(out, size, "nothing");
    }
}

/* Compares the messages the library sent itself since log index `from`
 * (those sent during HS_APPLY_FILTER belong to the render and are checked
 * apart) with the expected list, in order and in full. */
static int CheckMessages(const char *what, int from, const ExpectedMessage *expected, int count) {
    /* As large as the log itself, so it has room even if no message in the log is nested. */
    const LogEntry *top[LOG_ENTRIES];
    int topCount = 0;
    for (int i = from; i < gHost.count; ++i) {
        if (gHost.log[i].depth == 0) {
            top[topCount++] = &gHost.log[i];
        }
    }
    char names[512];
    ListExpected(expected, count, names, sizeof(names));
    char problem[256] = "";
    /* After an overflow some messages are absent from the log, so a comparison would prove nothing
       and the check fails at once. */
    int bad = gHost.overflow > 0;
    if (bad) {
        snprintf(problem, sizeof(problem), "the host's message log overflowed");
    }
    /* Walks the part both lists have in common, and the counts are compared afterwards. If the
       library sends an extra message in the middle, the report thus names the first place that
       differs and not just the wrong total. */
    for (int i = 0; !bad && i < topCount && i < count; ++i) {
        char detail[200];
        if (DescribeMismatch(top[i], &expected[i], detail, sizeof(detail))) {
            snprintf(problem, sizeof(problem), "message %d: %s", i + 1, detail);
            bad = 1;
        }
    }
    if (!bad && topCount != count) {
        snprintf(problem, sizeof(problem), "%d messages instead of %d", topCount, count);
        bad = 1;
    }
    Check(!bad, "%s %s", what, names);
    if (bad) {
        /* On failure the whole list received is printed, not just the first difference, so that a
           shifted or missing message can be recognised. */
        printf("        %s; received:\n", problem);
        for (int i = 0; i < topCount; ++i) {
            char line[1024];
            FormatEntry(top[i], line, sizeof(line));
            printf("          %s\n", line);
        }
    }
    return !bad;
}

/* The messages PI_Open sends for a given localisation handle and name. */
static int ExpectOpenMessages(ExpectedMessage *out, int32_t locHandle, const char *name) {
    /* Fills two entries without a localisation file and three with one, so out needs room for
       three. With handle 0 no HS_LOC_STRING is expected. The name is the final one, already cut or
       replaced by the default, because the preference is looked up under it. */
    int n = 0;
    out[n++] = (ExpectedMessage){HS_LOC_OPEN, 2, {WORD_TEXT("vitrelle.loc"), WORD_IS(0)}};
    if (locHandle != 0) {
        out[n++] = (ExpectedMessage){HS_LOC_STRING, 2, {WORD_IS(locHandle), WORD_IS(LOC_FILTER_NAME)}};
    }
    out[n++] = (ExpectedMessage){
        HS_PREF_READ, 5, {WORD_TEXT(name), WORD_TEXT("Open"), WORD_SET, WORD_TEXT("0"), WORD_IS(255)}};
    return n;
}

/* ---------------------------------------------------------------- record */

/* Every byte outside the library's part of the record, and the guard bytes
 * behind it, must be as the host left them. */
static int CheckHostBytes(const uint8_t *record, const uint8_t *before, const char *call) {
    /* Both arrays must hold FR_ALLOC_SIZE bytes, which takes in the guard bytes. The loop stops at
       the first changed byte, so one stray write gives one failure. */
    for (size_t i = 0; i < FR_ALLOC_SIZE; ++i) {
        if (i == FR_PLUGIN_FIRST) {
            /* Skips the library's part: continue still runs ++i, so the next byte looked at is
               FR_PLUGIN_END. */
            i = FR_PLUGIN_END - 1;
            continue;
        }
        if (record[i] != before[i]) {
            Check(0, "%s leaves the host's bytes alone", call);
            printf("        byte %u changed from 0x%02x to 0x%02x\n", (unsigned)i, before[i], record[i]);
            return 0;
        }
    }
    return Check(1, "%s leaves the host's bytes alone", call);
}

static int CheckFilterName(const uint8_t *record, const char *want) {
    const char *name = (const char *)record + FR_FILTER_NAME;
    /* Looks for the terminator within the field before the name is used as a string; without one,
       strcmp would run on into the fields behind it. */
    if (memchr(name, '\0', FR_FILTER_NAME_SIZE) == NULL) {
        return Check(0, "filter name (144) is zero-terminated within 128 bytes");
    }
    return CheckText("filter name (144)", name, want);
}

static void CheckVersion(const uint8_t *record) {
    CheckWord("plug-in version major (136)", GetWord(record, FR_PLUGIN_VERSION_MAJOR), 1);
    CheckWord("plug-in version minor (140)", GetWord(record, FR_PLUGIN_VERSION_MINOR), 0);
}

/* The host for tests that are not about its answers: no localisation file, no string 100, the
   preference "Open" stored as "0", and 1 as the answer to HS_MESSAGE. */
static const HostAnswers kPlainHost = {0, NULL, "0", 1};

/* ---------------------------------------------------------------- library */

static HMODULE LoadPlugin(const char *path) {
    HMODULE library = LoadLibraryA(path);
    if (!Check(library != NULL, "LoadLibrary loads %s", path)) {
        printf("        error %lu\n", (unsigned long)GetLastError());
        return NULL;
    }
    /* The lookup goes on after a missing entry point, so one run names all that are missing. NULL
       is returned if even one is, and main then skips the tests, which call through these
       addresses. */
    int all = 1;
    for (int i = 0; i < PI_COUNT; ++i) {
        /* The address goes through a plain function pointer type first, since GetProcAddress
           returns a function type of its own and the table stores a data pointer. */
        gEntries[i].address = (const void *)(void (*)(void))GetProcAddress(library, gEntries[i].name);
        all &= Check(gEntries[i].address != NULL, "GetProcAddress finds %s", gEntries[i].name);
    }
    return all ? library : NULL;
}

/* ---------------------------------------------------------------- open */

typedef struct {
    /* One host setup for PI_Open and the filter name that must come of it. A null prefOpen means
       nothing is stored, and the host then hands back the default from the library's own message. */
    const char *label;
    int32_t locHandle;   /* 0: no localisation file */
    const char *locName; /* string 100; 0: missing */
    const char *prefOpen;
    const char *name; /* the filter name expected */
} OpenCase;

/* Checks the one message of PI_About and its text. The text word need only be nonzero in the
   comparison; its content is examined below, in parts, because the credit lines are not pinned. */
static void CheckAbout(int from, const char *name, int32_t result, int32_t hostResult) {
    const ExpectedMessage expected[] = {{HS_MESSAGE, 1, {WORD_SET}}};
    if (!CheckMessages("PI_About sends", from, expected, 1)) {
        return;
    }
    /* After the check above, the entry at index from is the HS_MESSAGE: a nested message can only
       follow the one whose handler was running. */
    const char *text = gHost.log[from].text[0];
    char firstLine[FR_FILTER_NAME_SIZE + 32];
    snprintf(firstLine, sizeof(firstLine), "%s V1,0", name);
    /* Without a line break the whole text counts as the first line. The logged copy holds at most
       LOG_TEXT - 1 characters, so gotLine has room for it and the terminator. */
    const char *end = strchr(text, '\n');
    size_t length = end != NULL ? (size_t)(end - text) : strlen(text);
    char gotLine[LOG_TEXT];
    memcpy(gotLine, text, length);
    gotLine[length] = '\0';
    CheckText("About text's first line", gotLine, firstLine);
    Check(end != NULL && end[1] != '\0', "About text goes on with credit lines after \"\\n\"");
    CheckWord("PI_About's result (the host's answer to HS_MESSAGE)", result, hostResult);
}

/* Takes one record through PI_Open, PI_About, PI_Close and a second PI_Close. The order matters:
   PI_About needs the name PI_Open wrote, and the second close must find the settings pointer
   cleared by the first. */
static void TestOpenCase(const OpenCase *c, int index) {
    SetLabel("open: %s", c->label);
    /* The answer to HS_MESSAGE differs from case to case, for example 0x5A02 for index 2, so
       PI_About passes only by handing on the host's answer and not by returning a constant. */
    HostAnswers answers = {c->locHandle, c->locName, c->prefOpen, 0x5A00 + index};
    HostReset(&answers);
    uint8_t *record = NewRecord();
    uint8_t before[FR_ALLOC_SIZE];
    memcpy(before, record, sizeof(before));

    CheckWord("PI_Open's result", CallOpen(record), 1);
    ExpectedMessage expected[3];
    int count = ExpectOpenMessages(expected, c->locHandle, c->name);
    CheckMessages("PI_Open sends", 0, expected, count);
    CheckVersion(record);
    CheckFilterName(record, c->name);
    const uint8_t *settings = GetPointer(record, FR_PLUGIN_DATA);
    Check(settings != NULL, "settings pointer (272) is set");
    CheckWord("settings size (276)", GetWord(record, FR_PLUGIN_DATA_SIZE), MS_SIZE);
    if (settings != NULL) {
        /* Static storage starts out zeroed, which makes this the reference for a new settings
           record. */
        static const uint8_t zeros[MS_SIZE];
        Check(memcmp(settings, zeros, MS_SIZE) == 0, "new settings record is zero-filled");
    }
    CheckHostBytes(record, before, "PI_Open");

    /* The log is not emptied between calls. Its length is noted before each call, so that the
       comparison covers just the messages sent from then on. */
    int mark = gHost.count;
    int32_t result = CallAbout(record);
    CheckAbout(mark, c->name, result, answers.messageResult);

    mark = gHost.count;
    /* A new snapshot, so that PI_Close is judged by its own writes and not by those of the calls
       before it. */
    memcpy(before, record, sizeof(before));
    CallClose(record);
    CheckMessages("PI_Close without a requester sends", mark, NULL, 0);
    Check(GetPointer(record, FR_PLUGIN_DATA) == NULL, "PI_Close sets the settings pointer (272) to 0");
    CheckHostBytes(record, before, "PI_Close");

    mark = gHost.count;
    memcpy(before, record, sizeof(before));
    CallClose(record);
    CheckMessages("PI_Close without settings sends", mark, NULL, 0);
    /* Compares the whole record, including the library's part, which CheckHostBytes would leave
       out. */
    Check(memcmp(before, record, sizeof(before)) == 0,
          "PI_Close without settings leaves the record as it was");
    FreeRecord(record);
}

static void TestOpenCases(void) {
    /* Two hundred letters running from A to Z again and again, longer than the name field. Since
       neighbouring letters differ, a name cut one place too early or too late does not match. */
    char longName[201];
    for (int i = 0; i < 200; ++i) {
        longName[i] = (char)('A' + i % 26);
    }
    longName[200] = '\0';
    /* The field has 128 bytes, one of them for the terminator, so 127 characters remain. The last
       is at index 126, and 126 % 26 is 22, a W. */
    char cutName[128];
    memcpy(cutName, longName, 127);
    cutName[127] = '\0';

    const OpenCase cases[] = {
        {"no localisation file", 0, NULL, "0", "Vitrelle"},
        {"localisation file without string 100", 0x4C0C, NULL, "0", "Vitrelle"},
        {"empty string 100, no stored preference", 0x4C0C, "", NULL, "Vitrelle"},
        {"localised name", 0x4C0C, "Spiegelung", "0", "Spiegelung"},
        {"200-character name", 0x4C0C, longName, "0", cutName},
        {"preference \"Open\" not a number", 0, NULL, "no", "Vitrelle"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        TestOpenCase(&cases[i], (int)i);
    }
}

/* A second PI_Open on a record whose settings pointer is set keeps the record
 * and its values, and writes name and version again. */
static void TestReopen(void) {
    SetLabel("open: settings pointer already set");
    HostReset(&kPlainHost);
    uint8_t *record = NewRecord();
    CallOpen(record);
    uint8_t *settings = GetPointer(record, FR_PLUGIN_DATA);
    /* The steps below write through the settings pointer, so the test cannot go on without it. */
    if (!Check(settings != NULL, "first PI_Open sets the settings pointer (272)")) {
        FreeRecord(record);
        return;
    }
    /* Four values that are neither zero nor equal to one another, so that a settings record
       cleared or filled again by the second PI_Open would show. */
    SetDouble(settings, MS_PIVOT_X, 12.5);
    SetDouble(settings, MS_PIVOT_Y, 7.25);
    SetDouble(settings, MS_ANGLE, 33.0);
    SetDouble(settings, MS_FADE, 0.75);
    uint8_t kept[MS_SIZE];
    memcpy(kept, settings, MS_SIZE);
    /* Wipes both version words (136 and 140) and then the name, so the checks below pass only if
       the second PI_Open writes them again. */
    memset(record + FR_PLUGIN_VERSION_MAJOR, 0, 8);
    memset(record + FR_FILTER_NAME, 0, FR_FILTER_NAME_SIZE);
    uint8_t before[FR_ALLOC_SIZE];
    memcpy(before, record, sizeof(before));

    int mark = gHost.count;
    CheckWord("second PI_Open's result", CallOpen(record), 1);
    ExpectedMessage expected[3];
    int count = ExpectOpenMessages(expected, 0, "Vitrelle");
    CheckMessages("second PI_Open sends", mark, expected, count);
    Check(GetPointer(record, FR_PLUGIN_DATA) == settings, "settings pointer (272) is kept");
    Check(memcmp(settings, kept, MS_SIZE) == 0, "settings record keeps its values");
    CheckWord("settings size (276)", GetWord(record, FR_PLUGIN_DATA_SIZE), MS_SIZE);
    CheckVersion(record);
    CheckFilterName(record, "Vitrelle");
    CheckHostBytes(record, before, "second PI_Open");
    CallClose(record);
    FreeRecord(record);
}

/* ---------------------------------------------------------------- script */

typedef struct {
    /* One script text and the numbers it holds. Entries of values from count on are fillers and
       are not read. */
    const char *script;
    int count;        /* numbers the text holds */
    double values[4]; /* pivot X, pivot Y, angle, fade */
} ScriptCase;

/* In the order in which a script gives the numbers. kValueNames and the values of ScriptCase must
   keep the same order, as one index is used for all of them. */
static const size_t kValueOffsets[4] = {MS_PIVOT_X, MS_PIVOT_Y, MS_ANGLE, MS_FADE};
static const char *const kValueNames[4] = {"pivotX (32)", "pivotY (40)", "angle (56)", "fade (16)"};

static int IsRenderMessage(int32_t code) {
    return code == HS_UPDATE_RECT || code == HS_ROW_LOOP;
}

/* Runs one script and checks the settings twice: in the copy ApplyFilter took during the render,
   and in the live record after PI_Parameters has returned. state carries the four values from one
   case to the next and is updated here. */
static void CheckScriptCase(uint8_t *record, uint8_t *settings, const ScriptCase *c, double state[4]) {
    SetLabel("script \"%s\"", c->script);
    /* A short script changes just the values it holds. After "320 240 45 0.5", the script "10 20"
       turns the state into 10, 20, 45, 0.5. */
    for (int k = 0; k < c->count; ++k) {
        state[k] = c->values[k];
    }
    /* Afterwards the record is as before, but for the values read. */
    uint8_t expectedAfter[MS_SIZE];
    /* Built before the call from the live settings, with the new values put in. The byte
       comparison at the end can then cover the whole record, including fields that have no check
       of their own. */
    memcpy(expectedAfter, settings, MS_SIZE);
    for (int k = 0; k < 4; ++k) {
        SetDouble(expectedAfter, kValueOffsets[k], state[k]);
    }
    int32_t depthBefore = GetWord(settings, MS_SCRIPT_DEPTH);
    uint8_t before[FR_ALLOC_SIZE];
    memcpy(before, record, sizeof(before));
    /* HostReset ran once for the whole series, so the report is cleared here; otherwise count
       would add up over the cases and the test for 1 below would fail from the second case on. */
    memset(&gHost.apply, 0, sizeof(gHost.apply));
    int mark = gHost.count;

    CheckWord("PI_Parameters' result", CallParameters(record, c->script), 1);
    const ExpectedMessage apply[] = {{HS_APPLY_FILTER, 3, {WORD_IS(0), WORD_IS(0), WORD_IS(0)}}};
    CheckMessages("PI_Parameters sends", mark, apply, 1);

    const ApplyReport *report = &gHost.apply;
    /* The copied settings are meaningful only if exactly one apply took place and a settings
       pointer was set at that time. A wrong number of applies has already failed in CheckMessages. */
    if (report->count == 1 && report->haveSettings) {
        /* The depth must be one higher while the render runs and back at its old value afterwards,
           which is checked below. */
        CheckWord("scriptDepth (0) during the apply", GetWord(report->settings, MS_SCRIPT_DEPTH),
                  depthBefore + 1);
        for (int k = 0; k < 4; ++k) {
            char what[64];
            snprintf(what, sizeof(what), "%s during the apply", kValueNames[k]);
            CheckDouble(what, GetDouble(report->settings, kValueOffsets[k]), state[k]);
        }
        CheckWord("PI_SequenceStart's result", report->sequenceStartResult, 1);
        CheckWord("PI_Start's result", report->startResult, 1);
        printf("      PI_Work returned %d; destination checksum 0x%08x (not compared yet)\n",
               (int)report->workResult, (unsigned)report->destChecksum);
        /* Counts messages sent at depth above 0, that is from inside the render, other than the
           two that IsRenderMessage lets through. */
        int others = 0;
        for (int i = mark; i < gHost.count; ++i) {
            others += gHost.log[i].depth > 0 && !IsRenderMessage(gHost.log[i].code);
        }
        Check(others == 0, "the render sends nothing but HS_UPDATE_RECT and HS_ROW_LOOP");
    } else if (report->count == 1) {
        Check(0, "settings pointer (272) is set during the apply");
    }

    Check(GetPointer(record, FR_PLUGIN_DATA) == settings, "settings pointer (272) is kept");
    CheckWord("scriptDepth (0) afterwards", GetWord(settings, MS_SCRIPT_DEPTH), depthBefore);
    for (int k = 0; k < 4; ++k) {
        char what[64];
        snprintf(what, sizeof(what), "%s afterwards", kValueNames[k]);
        CheckDouble(what, GetDouble(settings, kValueOffsets[k]), state[k]);
    }
    int changed = -1;
    /* Finds the first differing byte and stops there; changed stays -1 when the records agree. */
    for (int i = 0; i < MS_SIZE && changed < 0; ++i) {
        if (settings[i] != expectedAfter[i]) {
            changed = i;
        }
    }
    Check(changed < 0, "rest of the settings record is restored after the apply");
    if (changed >= 0) {
        printf("        byte %d is 0x%02x, was 0x%02x\n", changed, settings[changed], expectedAfter[changed]);
    }
    CheckHostBytes(record, before, "PI_Parameters");
}

static void TestScripts(void) {
    SetLabel("script: open");
    HostReset(&kPlainHost);
    uint8_t *record = NewRecord();
    CallOpen(record);
    uint8_t *settings = GetPointer(record, FR_PLUGIN_DATA);
    if (!Check(settings != NULL, "PI_Open sets the settings pointer (272)")) {
        FreeRecord(record);
        return;
    }
    /* In order: each case starts from the values the one before left. */
    static const ScriptCase cases[] = {
        {"320 240 45 0.5", 4, {320, 240, 45, 0.5}},
        {"10 20", 2, {10, 20, 0, 0}},
        {"  -12.75\t1e2  359.5 1", 4, {-12.75, 100, 359.5, 1}},
        {"7", 1, {7, 0, 0, 0}},
    };
    /* Read from the record instead of being taken as zero, so this test does not depend on what
       PI_Open puts there. In the last case "7" replaces pivot X alone, and 100, 359.5 and 1 must
       remain from the case before. */
    double state[4];
    for (int k = 0; k < 4; ++k) {
        state[k] = GetDouble(settings, kValueOffsets[k]);
    }
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        CheckScriptCase(record, settings, &cases[i], state);
    }
    CallClose(record);
    FreeRecord(record);
}

/* ---------------------------------------------------------------- close */

typedef struct {
    /* One PI_Msg call: the code, a description for the report and the five words of its event
       block. */
    int32_t code;
    const char *name;
    int32_t event[5];
} MsgCase;

/* Requester events arriving after PI_Close, when there are no settings. */
static void TestMsgAfterClose(void) {
    /* The record has been opened and closed, so its settings pointer is 0. Every code listed,
       known or not, must return 1 and must not create new settings. */
    SetLabel("PI_Msg after PI_Close");
    HostReset(&kPlainHost);
    uint8_t *record = NewRecord();
    CallOpen(record);
    CallClose(record);
    static const MsgCase cases[] = {
        {101, "closed", {0, 0, 0, 0, 1}},
        {106, "text changed, pivot X", {20, 0, 0, 0, 0}},
        {110, "refresh", {0, 0, 0, 0, 0}},
        {120, "reset", {0, 0, 0, 0, 0}},
        {200, "dial request, angle arrows", {41, 0, 0, 0, 0}},
        {201, "commit, pivot X", {20, 0, 0, 0, 0}},
        {201, "commit, angle arrows", {41, 0, 0, 0, 0}},
        {201, "commit, Set", {50, 0, 0, 0, 0}},
        {201, "commit, Preview", {80, 0, 0, 0, 0}},
        {212, "arrow step, pivot X", {21, 1, 0, 0, 0}},
        {212, "arrow step, fade", {46, -1, 0, 0, 0}},
        {1002, "screen mouse, button held", {10 << 16, 20 << 16, 1, 0, 0}},
        {1000, "screen end", {0, 0, 0, 0, 0}},
        {4711, "unknown code", {0, 0, 0, 0, 0}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        int32_t event[5];
        /* PI_Msg takes a writable event block while the table is constant, so the library is given
           a copy. */
        memcpy(event, cases[i].event, sizeof(event));
        char what[96];
        snprintf(what, sizeof(what), "PI_Msg %d (%s) result", (int)cases[i].code, cases[i].name);
        CheckWord(what, CallMsg(record, cases[i].code, 0, event), 1);
    }
    Check(GetPointer(record, FR_PLUGIN_DATA) == NULL, "settings pointer (272) stays 0");
    FreeRecord(record);
}

/* ---------------------------------------------------------------- renders */

static int Sha256Hex(const uint8_t *data, size_t size, char out[65]) {
    /* Both handles start as NULL so that the clean-up can tell which were created. Once a step
       fails, ok && skips the rest. */
    BCRYPT_ALG_HANDLE algorithm = NULL;
    BCRYPT_HASH_HANDLE hash = NULL;
    UCHAR digest[32];
    int ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0) == 0;
    ok = ok && BCryptCreateHash(algorithm, &hash, NULL, 0, NULL, 0, 0) == 0;
    ok = ok && BCryptHashData(hash, (PUCHAR)data, (ULONG)size, 0) == 0;
    ok = ok && BCryptFinishHash(hash, digest, sizeof(digest), 0) == 0;
    /* The hash object goes before the provider it was created from. */
    if (hash != NULL) BCryptDestroyHash(hash);
    if (algorithm != NULL) BCryptCloseAlgorithmProvider(algorithm, 0);
    for (int i = 0; i < 32; ++i) {
        /* Writes two digits and a terminator, which the next round overwrites; the last round ends
           at out[64]. After a failure the digest is not read and 64 zeros are written, so out is a
           proper string either way. */
        snprintf(out + 2 * i, 3, "%02x", ok ? digest[i] : 0);
    }
    return ok;
}

/* The renders the native tests pin must come out byte for byte the same from
 * the Windows library, through the row loop and through the direct call. */
static void TestGoldenRenders(void) {
    static const int kVersions[2][2] = {{6, 0}, {5, 0}};
    for (int i = 0; i < GOLDEN_CASE_COUNT; ++i) {
        const struct GoldenCase *c = &kGoldenCases[i];
        for (int v = 0; v < 2; ++v) {
            SetLabel("render \"%s\", host %d.%d", c->name, kVersions[v][0], kVersions[v][1]);
            HostReset(&kPlainHost);
            uint8_t *record = NewImageRecord(c->width, c->height);
            /* Replaces the 6.0 that NewImageRecord wrote, so that the second round of each case
               presents the host as 5.0. */
            SetWord(record, FR_HOST_VERSION_MAJOR, kVersions[v][0]);
            SetWord(record, FR_HOST_VERSION_MINOR, kVersions[v][1]);
            uint8_t *source = GetPointer(record, FR_SOURCE_BUFFER);
            uint8_t *dest = GetPointer(record, FR_DEST_BUFFER);
            /* MakeTestImage writes red, green, blue, alpha in that byte order, which is why the
               record comes from NewImageRecord and not from NewRecord with its other order. */
            MakeTestImage(GetPointer(source, IB_PIXELS), c->width, c->height, c->seed);
            CheckWord("PI_Open result", CallOpen(record), 1);
            char script[160];
            /* With %.17g a double survives being printed and parsed again unchanged. Fewer digits
               could shift the geometry slightly and change the checksum. */
            snprintf(script, sizeof(script), "%.17g %.17g %.17g %.17g", c->pivotX, c->pivotY, c->angle,
                     c->fade);
            CheckWord("PI_Parameters result", CallParameters(record, script), 1);
            /* ApplyFilter stores this while PI_Parameters is still running. HostReset set it to 0,
               so a library that never starts a render fails here. */
            CheckWord("PI_Work result", gHost.apply.workResult, 1);
            char hex[65];
            Check(Sha256Hex(GetPointer(dest, IB_PIXELS), (size_t)c->width * (size_t)c->height * 4, hex),
                  "SHA-256 is computed");
            CheckText("SHA-256 of the destination", hex, c->sha256);
            CallClose(record);
            FreeRecord(record);
        }
    }
}

/* ---------------------------------------------------------------- main */

static void CheckStackBalance(const EntryPoint *entry) {
    /* An entry point that was never called fails as well, since nothing would be known about its
       stack handling. */
    Check(entry->calls > 0 && entry->unbalancedCalls == 0,
          "%s (%d calls) returns with the caller's stack as it was (cdecl)", entry->name, entry->calls);
}

/* Must run after the other tests, because it judges the counters they built up. HostReset leaves
   those alone, so they cover the whole run. */
static void CheckCallingConvention(void) {
    SetLabel("calling convention");
    for (int i = 0; i < PI_COUNT; ++i) {
        CheckStackBalance(&gEntries[i]);
    }
    /* Only a library that renders hands out a row function. */
    if (gRowFunction.calls > 0) {
        CheckStackBalance(&gRowFunction);
    } else {
        printf("      no row function was handed to HS_ROW_LOOP\n");
    }
}

int main(int argc, char **argv) {
    /* Without buffering, the lines printed before a crash are already out when the process ends. */
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Keeps Windows from opening error boxes, which would hold up an unattended run until someone
       closed them. */
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    /* Installed before the library is loaded, so that a crash in its start-up code is reported
       too. */
    SetUnhandledExceptionFilter(OnCrash);
    if (argc != 2) {
        fprintf(stderr, "usage: %s vitrelle.dll\n", argv[0]);
        /* A usage error gives 2, apart from 1 for failed checks. */
        return 2;
    }
    SetLabel("loading");
    HMODULE library = LoadPlugin(argv[1]);
    if (library != NULL) {
        TestOpenCases();
        TestReopen();
        TestScripts();
        TestMsgAfterClose();
        TestGoldenRenders();
        CheckCallingConvention();
        /* Comes after the last test, since the entry addresses in gEntries point into the library
           and are invalid once it is unloaded. */
        FreeLibrary(library);
    }
    PrintSummary();
    /* A library that did not load has already been counted as a failure by LoadPlugin, so skipping
       the tests cannot lead to exit code 0. */
    return gFailed == 0 ? 0 : 1;
}
