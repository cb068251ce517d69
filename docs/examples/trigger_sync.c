/* Prints a line in time with the low drum of a song: a level trigger on the band around 60 Hz
 * counts the hits on the streaming thread, and the main thread prints each new one.
 *
 *   cc trigger_sync.c -llantern -o trigger_sync && ./trigger_sync SONG.song [SECONDS]
 */
#include <lantern/lantern.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static atomic_int hits;
static _Atomic float lastHitTime;

/* Runs on the streaming thread: no printing, no waiting, just note the hit. */
static void onHit(lantern_LevelTrigger* trigger, float time) {
    (void)trigger;
    atomic_store(&lastHitTime, time);
    atomic_fetch_add(&hits, 1);
}

static void* readFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    *size = (size_t)ftell(file);
    fseek(file, 0, SEEK_SET);
    void* data = malloc(*size);
    if (data != NULL && fread(data, 1, *size, file) != *size) {
        free(data);
        data = NULL;
    }
    fclose(file);
    return data;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SONG.song [SECONDS]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? atof(argv[2]) : 10.0;
    size_t size = 0;
    void* song = readFile(argv[1], &size);
    if (song == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (lantern_openDevice(NULL, NULL) != LANTERN_OK ||
        lantern_loadSongBytes(song, size) != LANTERN_OK) {
        fprintf(stderr, "%s\n", lantern_lastError());
        free(song);
        return 1;
    }

    lantern_LevelTrigger kick = {0};
    kick.frequency = 60.0f;
    kick.q = 2.0f;
    kick.attackTime = 0.002f;
    kick.releaseTime = 0.1f;
    kick.threshold = -10.0f; /* fires above 2 * 10^-1 = 0.2 */
    kick.holdTime = 0.15f;
    kick.callback = onHit;
    lantern_addTrigger(&kick);
    lantern_play(1, 0.0f);

    int printed = 0;
    const struct timespec tick = {0, 10 * 1000 * 1000};
    while (lantern_getPosition() < seconds) {
        const int now = atomic_load(&hits);
        if (now != printed) {
            printed = now;
            printf("hit %3d at %6.2f s\n", now, atomic_load(&lastHitTime));
            fflush(stdout);
        }
        nanosleep(&tick, NULL);
    }

    lantern_removeTrigger(&kick);
    lantern_closeDevice();
    free(song);
    return 0;
}
