// The band kernel with AVX-512 and IFMA: 8 rows a band, the row sums of
// boxes from column 256 on as exact integers. Built with those target flags;
// called only where the processor has them.
#define BAND_INTEGER_ROWS 1
#include "mirror/band_kernel_avx512_isa.h"
#include "mirror/band_kernels.h"

#include "mirror/band_kernel_body.h"

void SampleBandAvx512Ifma(const BandSource *source, const BandRun *runs, int32_t lanes) {
    SampleLanes(source, runs, lanes);
    // Streamed stores reach other threads in order only once fenced.
    if (source->stream != 0) {
        _mm_sfence();
    }
}
