/* lantern: play a song (a score plus the synthesizer that plays it) from a host program.
 *
 * One player per process: open the audio device, load a song, play it, and follow it with
 * position queries, audio taps and level triggers. Every function is plain C and can be called
 * from Python through ctypes. Control functions are meant for one controlling thread at a time;
 * the callbacks of taps and triggers run on the player's streaming thread. */
#ifndef LANTERN_LANTERN_H
#define LANTERN_LANTERN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface and of the library (the build reads it from here). A host built
 * against one version runs with any later library of the same major version. */
#define LANTERN_VERSION_MAJOR 0
#define LANTERN_VERSION_MINOR 1
#define LANTERN_VERSION_PATCH 0
/* 10000 * major + 100 * minor + patch, for #if comparisons. */
#define LANTERN_VERSION \
    (LANTERN_VERSION_MAJOR * 10000 + LANTERN_VERSION_MINOR * 100 + LANTERN_VERSION_PATCH)
/* "MAJOR.MINOR.PATCH" */
#define LANTERN_VERSION_JOIN_(major, minor, patch) #major "." #minor "." #patch
#define LANTERN_VERSION_TEXT_(major, minor, patch) LANTERN_VERSION_JOIN_(major, minor, patch)
#define LANTERN_VERSION_STRING \
    LANTERN_VERSION_TEXT_(LANTERN_VERSION_MAJOR, LANTERN_VERSION_MINOR, LANTERN_VERSION_PATCH)

#if defined(__GNUC__)
#define LANTERN_API __attribute__((visibility("default")))
#else
#define LANTERN_API
#endif

/* Return codes of the control functions. */
enum {
    LANTERN_OK = 0,
    LANTERN_NO_DEVICE = 1,    /* no audio device is open */
    LANTERN_NO_SONG = 2,      /* no song is loaded, or (where noted) playback is not running */
    LANTERN_BAD_SONG = 3,     /* the song bytes are malformed; nothing was changed */
    LANTERN_TABLE_FULL = 4,   /* 32 taps or 32 triggers are registered already */
    LANTERN_BAD_ARGUMENT = 5, /* a null record or callback, a negative frame count, a NaN or
                                 infinite time, a tempo factor that is not a positive finite
                                 number; nothing was changed */
};

/* lantern_openDevice reports a device that cannot start with the step that failed: */
enum {
    LANTERN_START_NO_OUTPUT = 1,   /* no audio output could be created (no device, no server) */
    LANTERN_START_NO_ACCESS = 2,   /* the output refused the requested access level */
    LANTERN_START_NO_BUFFER = 3,   /* the output refused the stream format or buffer */
    LANTERN_START_NO_PLAYBACK = 6, /* the output would not start playing */
};

enum { LANTERN_SAMPLE_RATE = 44100, LANTERN_MAX_TAPS = 32, LANTERN_MAX_TRIGGERS = 32 };

/* One event of the song's score as lantern_listEvents reports it. */
typedef struct lantern_EventListEntry {
    uint32_t message; /* status | data1 << 8 | data2 << 16 */
    float time;       /* seconds from the song's start, minus the offset asked for */
} lantern_EventListEntry;

/* An audio tap sees (and may change) every rendered buffer: `frames` interleaved stereo frames
 * of 32-bit floats at 44,100 frames per second. */
typedef void (*lantern_TapCallback)(float* buffer, int frames, void* userValue);

struct lantern_LevelTrigger;
/* `time` is the reported position of the frame that fired, in seconds (negative during the
 * offset given to lantern_play). */
typedef void (*lantern_TriggerCallback)(struct lantern_LevelTrigger* trigger, float time);

/* A level trigger: a fourth-order band-pass around `frequency` followed by an envelope follower.
 * The callback runs when the envelope rises above the threshold, at most once per `holdTime`.
 * The host owns the record and fills the settings; the player keeps the state fields. Change
 * the settings only while the trigger is not registered. */
typedef struct lantern_LevelTrigger {
    void* userData;    /* the host's own; the player does not touch it */
    float frequency;   /* centre of the band, Hz */
    float q;           /* sharpness of the band filter (damping = 1 / q) */
    float expansion;   /* rounded to an integer c >= 0 that expands the envelope's input */
    float attackTime;  /* seconds for the envelope to close 99.9 % of a rising step */
    float releaseTime; /* seconds for the envelope to close 99.9 % of a falling step */
    float threshold;   /* fires above 2 * 10^(0.1 * threshold * (c + 1)) */
    float holdTime;    /* seconds between two callbacks at least */
    float monitorGain; /* > 0: the output becomes the band * gain; <= 0: band * gain is added */
    int32_t reserved;
    lantern_TriggerCallback callback;
    /* state, kept by the player */
    float low1, low2, band1, band2, spare, envelope;
    int64_t nextAllowed; /* position (frames) that must be passed before the next callback */
} lantern_LevelTrigger;

/* Device and playback. */
LANTERN_API int lantern_openDevice(void* moduleHandle, void* window);
LANTERN_API int lantern_closeDevice(void);
/* Loads a trusted song (the program's own); lantern_loadSongBytes checks a song from outside. */
LANTERN_API int lantern_loadSong(const void* song);
LANTERN_API int lantern_loadSongBytes(const void* data, size_t size);
LANTERN_API int lantern_play(int loop, float positionOffset);
/* lantern_setStopped and lantern_togglePlaying only change the playing flag that hosts read
 * (the fade and end queries answer LANTERN_NO_SONG while it is off); the song goes on sounding.
 * lantern_setPaused(1) is the real pause: the output goes silent, and the song, its position and
 * the taps and triggers hold until lantern_setPaused(0). */
LANTERN_API int lantern_setStopped(void);
LANTERN_API int lantern_togglePlaying(void);
LANTERN_API int lantern_setPaused(int paused);  /* LANTERN_NO_DEVICE without a device */
LANTERN_API int lantern_isPaused(void);         /* 1 paused, 0 not (or no device) */
LANTERN_API int lantern_fadeOut(float seconds); /* LANTERN_NO_SONG: not playing */
LANTERN_API int lantern_isFadedOut(void);       /* 0 or 1; 2: not playing */
LANTERN_API int lantern_hasEnded(void);         /* 0 or 1; 2: not playing */
LANTERN_API float lantern_getFadeGain(void);    /* 1.0 no device, 2.0 not playing */
LANTERN_API int lantern_seek(float seconds);
LANTERN_API float lantern_getPosition(void); /* 1.0 no device, 2.0 no song */
LANTERN_API float lantern_getLength(void);   /* 1.0 no device, 2.0 no song */
LANTERN_API int lantern_setTempo(float factor);
LANTERN_API float lantern_getTempo(void);      /* 0.0 without device or song */
LANTERN_API float lantern_getMeter(int index); /* 0 load, 1 average load, 2 real-time ratio */

/* Stores a list the caller frees with lantern_freeEventList (or free) and returns its length;
 * 0 without a device, -2 without a song (the list is then null). Restarts the song. */
LANTERN_API int lantern_listEvents(lantern_EventListEntry** list, float timeOffset);
LANTERN_API void lantern_freeEventList(lantern_EventListEntry* list);

/* Hooks. A hook that is removed is never called again once the remove call has returned. */
LANTERN_API int lantern_addTrigger(lantern_LevelTrigger* trigger);
LANTERN_API int lantern_removeTrigger(lantern_LevelTrigger* trigger);
LANTERN_API int lantern_addTap(lantern_TapCallback callback, void* userValue);
LANTERN_API int lantern_removeTap(lantern_TapCallback callback);

/* The library's version, "MAJOR.MINOR.PATCH"; it may be newer than the header's macros. */
LANTERN_API const char* lantern_version(void);

/* The message for the last failure on the calling thread ("" when there was none). */
LANTERN_API const char* lantern_lastError(void);

/* Offline rendering, without a device. */
typedef struct lantern_song lantern_song;
/* Null when the bytes are not a valid song (lantern_lastError says why). */
LANTERN_API lantern_song* lantern_songOpen(const void* data, size_t size);
LANTERN_API int lantern_songRender(lantern_song* song, float* interleaved, int frames);
LANTERN_API int lantern_songSeek(lantern_song* song, float seconds);
LANTERN_API float lantern_songLength(lantern_song* song);
LANTERN_API void lantern_songClose(lantern_song* song);

#ifdef __cplusplus
}
#endif

#endif
