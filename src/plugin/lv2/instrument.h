#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "live/live_synth.h"
#include "plugin/lv2/host_settings.h"
#include "plugin/lv2/patch_loader.h"
#include "plugin/lv2/plugin_ports.h"
#include "plugin/lv2/plugin_uris.h"

namespace lantern::lv2 {

// One instance of the LV2 instrument: a patch's synthesizer played from the host's MIDI.
//
// Threads, as LV2 defines them: run() and workResponse() on the audio thread, which never
// allocates, locks or does I/O; work() in the host's worker, which builds patches and swaps
// them in; save() and restore() on the host's main thread. The patch text the state keeps is
// shared by the last three under a mutex that the audio thread never touches.
class Instrument {
  public:
    static constexpr double SAMPLE_RATE = 44100.0;
    // MIDI messages taken from one run(); more are dropped (a keyboard sends a few per cycle).
    static constexpr size_t MAX_EVENTS_PER_RUN = LiveSynth::QUEUE_CAPACITY;
    // The longest patch path, with its terminating zero, that the audio thread keeps to answer
    // the host.
    static constexpr size_t MAX_PATH_BYTES = 4096;

    // Null when the host cannot run the instrument; the reason goes to the host's log.
    static Instrument* create(double sampleRate, const LV2_Feature* const* features);

    void connectPort(uint32_t port, void* data);
    void run(uint32_t frames);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           uint32_t size, const void* data);
    LV2_Worker_Status workResponse(uint32_t size, const void* data);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

  private:
    Instrument(const LV2_URID_Map& map, const LV2_Worker_Schedule& schedule,
               const LV2_Log_Logger& logger);

    void readMixPorts();
    void applyMasterGain(uint32_t frames);
    void readControlPort(uint32_t frames);
    void readObject(const LV2_Atom_Object& object);
    void readPatchSet(const LV2_Atom_Object& object);
    void readPosition(const LV2_Atom_Object& object);
    void writeNotifications();

    // Control threads: plays `patch` from the next block, crossfading.
    void install(LoadedPatch patch, const std::string& path);

    const PluginUris uris_;
    const LV2_Worker_Schedule schedule_;
    LV2_Log_Logger logger_;
    LiveSynth synth_;

    // Audio thread.
    HostSettings settings_;
    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* outLeft_ = nullptr;
    float* outRight_ = nullptr;
    float* latency_ = nullptr;
    const float* masterVolume_ = nullptr;
    std::array<const float*, STRIP_PORTS> stripVolume_{};
    std::array<const float*, STRIP_PORTS> stripPan_{};
    std::array<LiveMidiEvent, MAX_EVENTS_PER_RUN> events_{};
    size_t eventCount_ = 0;
    float masterGain_ = 1.0f;
    LV2_Atom_Forge forge_;
    std::array<char, MAX_PATH_BYTES> path_{};  // the patch playing, empty for the built-in song
    bool announcePath_ = false;

    // Control threads.
    std::mutex patchMutex_;
    std::string patchText_;  // as the state keeps it; empty for the built-in song
    std::string patchPath_;
};

}  // namespace lantern::lv2
