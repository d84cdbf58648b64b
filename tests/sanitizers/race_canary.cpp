// Two threads write one counter without synchronisation: the race checker
// must report it.
#include <thread>

namespace {
int gCounter = 0;
}

int main() {
    std::thread first([] {
        for (int i = 0; i < 1000; ++i) ++gCounter;
    });
    std::thread second([] {
        for (int i = 0; i < 1000; ++i) ++gCounter;
    });
    first.join();
    second.join();
    return gCounter > 0 ? 0 : 1;
}
