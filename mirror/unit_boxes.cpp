/*
 * Limits a request to the pixels the cursor still has to write and hands it to the boxes kernel
 * the cursor selects.
 */
#include "mirror/unit_boxes.h"

#include "mirror/kernel_table.h"

void SampleUnitBoxes(SpanCursor *cursor, int32_t pixels) {
    if (pixels > cursor->remaining) {
        pixels = cursor->remaining;
    }
    if (pixels <= 0) {
        return;
    }
    const KernelEntry *kernel = KernelOf(KERNEL_FAMILY_BOXES, cursor->kernel);
    if (kernel != nullptr && kernel->boxes != nullptr) {
        kernel->boxes(cursor, pixels);
    }
}
