#include <cstdio>

int main() {
    std::fprintf(stderr, "lantern: playback is not built yet; the engine and its tests are.\n");
    return 1;
}
