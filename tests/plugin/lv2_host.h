#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace lantern::test {

// The instrument's URI and the folder of the bundle in the build tree.
inline constexpr const char* INSTRUMENT_URI = "urn:lantern:instrument";
inline constexpr const char* PATCH_PARAMETER_URI = "urn:lantern:instrument#patch";

// URIs to URIDs and back, for the host and every instance.
class UridTable {
  public:
    UridTable();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

    LV2_URID_Map mapFeature;
    LV2_URID_Unmap unmapFeature;

  private:
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
};

// The LV2 world of the test program: the build tree's bundle and the system's LV2 specifications.
class Lv2World {
  public:
    static Lv2World& get();
    ~Lv2World();

    LilvWorld* world() const { return world_; }
    const LilvPlugin* instrument() const { return plugin_; }
    UridTable& urids() { return urids_; }

  private:
    Lv2World();
    LilvWorld* world_;
    const LilvPlugin* plugin_ = nullptr;
    UridTable urids_;
};

// A host for one instance of the instrument, as a workstation runs it: MIDI, tempo and patch
// messages into its control port, control values, two audio outputs, and a worker whose jobs
// run between blocks (the worker thread's part) and whose answers the next block delivers
// (the audio thread's part). run() itself allocates nothing while the events sent fit its
// buffers, so the plugin's own allocations can be counted around it.
class PluginHost {
  public:
    static constexpr uint32_t MAX_BLOCK = 8192;

    // Throws, with the lines the instrument logged, when it does not instantiate.
    explicit PluginHost(double sampleRate = 44100.0);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    void setControl(const std::string& symbol, float value);
    float control(const std::string& symbol) const;

    // Events for the next block, in frame order, at frames within it.
    void sendMidi(uint32_t frame, std::vector<uint8_t> bytes);
    void sendTempo(double beatsPerMinute);
    void sendPatchPath(const std::string& path);

    // One block of `frames`; the output is in left() and right(). Then the worker's jobs, when
    // `withWorker` is set.
    void run(uint32_t frames, bool withWorker = true);
    void runWorker();
    const float* left() const { return left_.data(); }
    const float* right() const { return right_.data(); }

    // The patch path the instrument last announced on its notify port, or empty.
    const std::string& announcedPatch() const { return announcedPatch_; }
    // The lines the instrument wrote to the host's log.
    const std::vector<std::string>& log() const { return log_; }

    // The instrument's state and control values, as a session file keeps them.
    std::string saveState();
    void restoreState(const std::string& state);

  private:
    struct WorkerQueue;
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                          const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data);
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int logVprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);
    static const void* portValue(const char* symbol, void* host, uint32_t* size, uint32_t* type);
    static void setPortValue(const char* symbol, void* host, const void* value, uint32_t size,
                             uint32_t type);

    uint32_t portIndex(const std::string& symbol) const;
    void writeControlSequence();
    void readNotifications();

    Lv2World& world_;
    UridTable& urids_;
    // The URIDs of every block, mapped once: mapping looks up a string, which allocates.
    struct Uris {
        explicit Uris(UridTable& table);
        LV2_URID atomChunk, atomPath, atomSequence, midiEvent, patchProperty, patchSet, patchValue,
            patchParameter, timePosition, timeBeatsPerMinute;
    } uris_;
    LV2_Atom_Forge forge_;
    LV2_Worker_Schedule schedule_;
    LV2_Log_Log logFeature_;
    LV2_Feature features_[5];
    const LV2_Feature* featureList_[6];
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;

    std::vector<float> controls_;  // by port index
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<uint64_t> controlBuffer_;  // 8-byte aligned atom sequences
    std::vector<uint64_t> notifyBuffer_;

    struct PendingEvent {
        uint32_t frame;
        std::vector<uint8_t> midi;  // empty for a tempo or patch message
        double tempo = 0.0;
        std::string path;
    };
    std::vector<PendingEvent> pending_;
    std::vector<std::vector<uint8_t>> jobs_;
    std::vector<std::vector<uint8_t>> responses_;
    std::string announcedPatch_;  // with room for any path, so that run() never allocates
    std::vector<std::string> log_;
};

}  // namespace lantern::test
