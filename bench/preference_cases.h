// A session's preference saves, written at once against batched.
#ifndef VITRELLE_BENCH_PREFERENCE_CASES_H
#define VITRELLE_BENCH_PREFERENCE_CASES_H

namespace vitrelle::bench {

void RegisterPreferenceCases();

}  // namespace vitrelle::bench

#endif
