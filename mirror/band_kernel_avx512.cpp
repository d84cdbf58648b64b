// The band kernel with AVX-512 (F, BW, DQ, VL): 8 rows a band. Built with
// those target flags; called only where the processor has them.
#include "mirror/band_kernel_avx512_isa.h"
#include "mirror/band_kernels.h"

#include "mirror/band_kernel_body.h"

void SampleBandAvx512(const BandSource *source, const BandRun *runs, int32_t lanes) {
    SampleLanes(source, runs, lanes);
    // Streamed stores reach other threads in order only once fenced.
    if (source->stream != 0) {
        _mm_sfence();
    }
}
