/* Times PI_Work of the Windows library on a 3840 x 2160 frame under Wine, on
 * the host's thread. Run by hand (see docs/performance.md), not by ctest; the times go
 * to standard error, the host's message log to standard output:
 *   wine build-windows/bin/vitrelle_speed.exe build-windows/bin/vitrelle.dll >/dev/null */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "conformance_host.h"
#include "tests/common/test_images.h"

/* The library is loaded from the path given, its entry points are looked up by name, and ten pairs
   of angle and fade are measured, each on a fresh image record. For each pair the record is
   opened, one scripted apply sets the values, and PI_WORK runs seven times with nothing else
   between the two counter readings. The median is printed, then the record is closed and freed. */
enum { kWidth = 3840, kHeight = 2160, kRenders = 7 };

static int CompareTimes(const void *a, const void *b) {
    const double x = *(const double *)a;
    const double y = *(const double *)b;
    /* Gives -1, 0 or 1. Returning x - y as an int would turn differences below one second into 0
       and leave the times unsorted. */
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s vitrelle.dll\n", argv[0]);
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    for (int i = 0; i < PI_COUNT; ++i) {
        gEntries[i].address = (const void *)(void (*)(void))GetProcAddress(library, gEntries[i].name);
        if (gEntries[i].address == NULL) {
            fprintf(stderr, "no entry point %s\n", gEntries[i].name);
            return 1;
        }
    }
    static const HostAnswers kAnswers = {0, NULL, "0", 1};
    static const double kAngles[] = {0, 30, 90, 200, 270};
    static const double kFades[] = {1, 0.5};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    fprintf(stderr, "PI_Work on %d x %d, one thread, median of %d renders:\n", kWidth, kHeight, kRenders);
    for (size_t a = 0; a < sizeof(kAngles) / sizeof(kAngles[0]); ++a) {
        for (size_t f = 0; f < sizeof(kFades) / sizeof(kFades[0]); ++f) {
            HostReset(&kAnswers);
            uint8_t *record = NewImageRecord(kWidth, kHeight);
            MakeTestImage(GetPointer(GetPointer(record, FR_SOURCE_BUFFER), IB_PIXELS), kWidth, kHeight, 1);
            CallOpen(record);
            char script[160];
            /* The first pair gives "1920 1080 0 1": pivot at the centre, angle, fade. 17
               significant digits carry a double through text unchanged. */
            snprintf(script, sizeof(script), "%.17g %.17g %.17g %.17g", kWidth * 0.5, kHeight * 0.5,
                     kAngles[a], kFades[f]);
            /* The scripted apply stores the values and is the warm-up. */
            CallParameters(record, script);
            double times[kRenders];
            for (int r = 0; r < kRenders; ++r) {
                HostReset(&kAnswers);
                const uint32_t args[] = {(uint32_t)(uintptr_t)record};
                LARGE_INTEGER start, end;
                /* CallEntry is given bare words here, so the host is told the current record by
                   hand, outside the timed span. */
                gHost.record = record;
                QueryPerformanceCounter(&start);
                CallEntry(PI_WORK, args, 1);
                QueryPerformanceCounter(&end);
                gHost.record = NULL;
                times[r] = (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
            }
            qsort(times, kRenders, sizeof(times[0]), CompareTimes);
            /* Index 7 / 2 = 3 is the middle of the seven sorted times, so one slow render does not
               shift it. */
            const double median = times[kRenders / 2];
            fprintf(stderr, "  angle %3g fade %3g: %7.2f ms, %6.0f Mpix/s of the frame\n", kAngles[a],
                    kFades[f], median * 1e3, (double)kWidth * kHeight / median / 1e6);
            CallClose(record);
            FreeRecord(record);
        }
    }
    FreeLibrary(library);
    return 0;
}
