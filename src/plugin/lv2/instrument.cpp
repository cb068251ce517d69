/*
 * Runs the LV2 instrument. Each run() reads the mix ports into HostSettings, collects MIDI, patch
 * and time objects from the control port, renders the synthesizer into the output ports, applies
 * the master gain and answers on the notify port. A patch path from the host goes through
 * schedule_work to work(), which loads the patch on the worker and installs it under patchMutex_.
 * work() then answers with the playing path, which workResponse() copies into the audio thread's
 * buffer for the next notification. save() and restore() move the patch text between the song and
 * the session under the same mutex.
 */
#include "plugin/lv2/instrument.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include <lv2/atom/util.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>

#include "runtime/worker_pool.h"

namespace lantern::lv2 {

namespace {

// At or below MIN_VOLUME_DB, and for NaN, the gain is 0; above it the level is capped at
// MAX_VOLUME_DB, so -6 dB gives about 0.501 and 0 dB gives exactly 1.
float decibelsToGain(float decibels) {
    if (!(decibels > MIN_VOLUME_DB)) return 0.0f;
    return std::pow(10.0f, std::min(decibels, MAX_VOLUME_DB) / 20.0f);
}

// An unconnected port or a non-finite value falls back, so a NaN from the host never reaches the
// mix.
float portValue(const float* port, float fallback) {
    return port != nullptr && std::isfinite(*port) ? *port : fallback;
}

// A number atom of any of the types hosts use for time:beatsPerMinute, or 0.
float numberValue(const LV2_Atom* atom, const PluginUris& uris) {
    // A missing key or any other type gives 0, which setTempo rejects, so the last tempo stays.
    if (atom == nullptr) return 0.0f;
    const void* body = LV2_ATOM_BODY_CONST(atom);
    if (atom->type == uris.atomFloat) return *static_cast<const float*>(body);
    if (atom->type == uris.atomDouble) return static_cast<float>(*static_cast<const double*>(body));
    if (atom->type == uris.atomInt) return static_cast<float>(*static_cast<const int32_t*>(body));
    if (atom->type == uris.atomLong) return static_cast<float>(*static_cast<const int64_t*>(body));
    return 0.0f;
}

}  // namespace

// The logger is set up before the checks so that each refusal below can be reported; the URID map
// and the worker schedule are both required.
Instrument* Instrument::create(double sampleRate, const LV2_Feature* const* features) {
    auto* map = static_cast<LV2_URID_Map*>(lv2_features_data(features, LV2_URID__map));
    auto* log = static_cast<LV2_Log_Log*>(lv2_features_data(features, LV2_LOG__log));
    auto* schedule =
        static_cast<LV2_Worker_Schedule*>(lv2_features_data(features, LV2_WORKER__schedule));
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, log);
    if (map == nullptr || schedule == nullptr) {
        lv2_log_error(&logger, "lantern: the host offers no %s; lantern needs it to run\n",
                      map == nullptr ? "URID map" : "worker");
        return nullptr;
    }
    // Only exactly 44100 Hz is accepted; any other rate returns null.
    if (sampleRate != SAMPLE_RATE) {
        lv2_log_error(&logger,
                      "lantern: the host runs at %g Hz, and lantern plays at 44100 Hz only; "
                      "set the session's sample rate to 44100 Hz\n",
                      sampleRate);
        return nullptr;
    }
    // Construction loads the built-in song; any exception is logged and turned into null so that
    // it never leaves through the host's C call.
    try {
        return new Instrument(*map, *schedule, logger);
    } catch (const std::exception& e) {
        lv2_log_error(&logger, "lantern: cannot start: %s\n", e.what());
        return nullptr;
    }
}

Instrument::Instrument(const LV2_URID_Map& map, const LV2_Worker_Schedule& schedule,
                       const LV2_Log_Logger& logger)
    : uris_(map),
      schedule_(schedule),
      logger_(logger),
      // The strips of a busy song share the host's cores; a quiet one leaves the workers asleep.
      synth_(loadBuiltinSong().synth, false, true, WorkerPool::machineThreads()) {
    // lv2_atom_forge_init takes a mutable map pointer, hence the cast.
    lv2_atom_forge_init(&forge_, const_cast<LV2_URID_Map*>(&map));
    // From here on, settings_ is applied at each block start, including to songs swapped in later.
    synth_.setBlockObserver(&settings_);
}

void Instrument::connectPort(uint32_t port, void* data) {
    switch (port) {
        case PORT_CONTROL:
            control_ = static_cast<const LV2_Atom_Sequence*>(data);
            return;
        case PORT_NOTIFY:
            notify_ = static_cast<LV2_Atom_Sequence*>(data);
            return;
        case PORT_OUT_LEFT:
            outLeft_ = static_cast<float*>(data);
            return;
        case PORT_OUT_RIGHT:
            outRight_ = static_cast<float*>(data);
            return;
        case PORT_LATENCY:
            latency_ = static_cast<float*>(data);
            return;
        case PORT_MASTER_VOLUME:
            masterVolume_ = static_cast<const float*>(data);
            return;
        default:
            if (port >= PORT_FIRST_STRIP && port < PORT_COUNT) {
                // Strip ports come in pairs after PORT_FIRST_STRIP: even offsets are volumes and
                // odd ones are pans, so offset 5 is strip 2's pan. Ports beyond PORT_COUNT are
                // ignored.
                const uint32_t strip = (port - PORT_FIRST_STRIP) / 2;
                auto& ports = (port - PORT_FIRST_STRIP) % 2 == 0 ? stripVolume_ : stripPan_;
                ports[strip] = static_cast<const float*>(data);
            }
    }
}

void Instrument::run(uint32_t frames) {
    if (latency_ != nullptr) *latency_ = static_cast<float>(LiveSynth::LATENCY_FRAMES);
    // The mix ports are read before rendering so that this cycle's blocks start with the new strip
    // settings.
    readMixPorts();
    readControlPort(frames);
    if (frames > 0 && outLeft_ != nullptr && outRight_ != nullptr) {
        synth_.process({events_.data(), eventCount_}, outLeft_, outRight_,
                       static_cast<int>(frames));
        applyMasterGain(frames);
    }
    // Called on every cycle, even without rendering, so the notify port always holds a well-formed
    // sequence, empty when there is nothing to say.
    writeNotifications();
}

void Instrument::readMixPorts() {
    for (int i = 0; i < STRIP_PORTS; ++i) {
        const auto s = static_cast<size_t>(i);
        settings_.setStrip(i, decibelsToGain(portValue(stripVolume_[s], 0.0f)),
                           std::clamp(portValue(stripPan_[s], 0.0f), -1.0f, 1.0f));
    }
}

// The master volume acts on the output, after the engine's DC-blocking output stage: a step in
// the gain inside it would kick that filter into a transient. A change glides across the cycle.
void Instrument::applyMasterGain(uint32_t frames) {
    const float target = decibelsToGain(portValue(masterVolume_, 0.0f));
    // At unity with no glide pending, the buffers are left untouched.
    if (target == 1.0f && masterGain_ == 1.0f) return;
    // Ramps linearly from the last gain and lands exactly on the target at the last frame; for
    // example, 1.0 to 0.5 over 4 frames gives 0.875, 0.75, 0.625 and 0.5.
    const float step = (target - masterGain_) / static_cast<float>(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float gain =
            i + 1 == frames ? target : masterGain_ + step * static_cast<float>(i + 1);
        outLeft_[i] *= gain;
        outRight_[i] *= gain;
    }
    masterGain_ = target;
}

void Instrument::readControlPort(uint32_t frames) {
    eventCount_ = 0;
    if (control_ == nullptr) return;
    // Event times are clamped into 0..frames-1; with 0 frames the last frame is 0.
    const int lastFrame = static_cast<int>(std::max<uint32_t>(frames, 1) - 1);
    LV2_ATOM_SEQUENCE_FOREACH(control_, event) {
        const LV2_Atom& body = event->body;
        if (body.type == uris_.midiEvent) {
            // Events beyond the array's capacity and empty messages are dropped, and longer
            // messages are cut to the size of e.bytes.
            if (eventCount_ == events_.size() || body.size == 0) continue;
            LiveMidiEvent& e = events_[eventCount_++];
            e.frame = static_cast<int>(std::clamp<int64_t>(event->time.frames, 0, lastFrame));
            e.size = static_cast<uint8_t>(std::min<uint32_t>(body.size, sizeof e.bytes));
            std::memcpy(e.bytes, LV2_ATOM_BODY_CONST(&body), e.size);
        } else if (body.type == uris_.atomObject || body.type == uris_.atomBlank) {
            // Object and blank atoms both carry patch and time objects.
            readObject(reinterpret_cast<const LV2_Atom_Object&>(body));
        }
    }
}

void Instrument::readObject(const LV2_Atom_Object& object) {
    const LV2_URID type = object.body.otype;
    if (type == uris_.patchSet) {
        readPatchSet(object);
    } else if (type == uris_.patchGet) {
        // The answer goes out in this same cycle, because writeNotifications runs after the
        // control port is read.
        announcePath_ = true;
    } else if (type == uris_.timePosition) {
        readPosition(object);
    }
}

// A new patch file: the worker builds it, never the audio thread.
void Instrument::readPatchSet(const LV2_Atom_Object& object) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(&object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
    // Only a patch:Set of the one patch parameter with a path value is acted on; anything else is
    // ignored.
    if (property == nullptr || property->type != uris_.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_.patchParameter ||
        value == nullptr || value->type != uris_.atomPath) {
        return;
    }
    // The path's bytes go with the request, and work() reads them up to the first zero or to their
    // size.
    schedule_.schedule_work(schedule_.handle, value->size, LV2_ATOM_BODY_CONST(value));
}

void Instrument::readPosition(const LV2_Atom_Object& object) {
    const LV2_Atom* beatsPerMinute = nullptr;
    lv2_atom_object_get(&object, uris_.timeBeatsPerMinute, &beatsPerMinute, 0);
    settings_.setTempo(numberValue(beatsPerMinute, uris_));
}

// Tells the host which patch plays, after a load and when it asks.
void Instrument::writeNotifications() {
    if (notify_ == nullptr) return;
    // The host gives the buffer's capacity in atom.size, and the forge writes the sequence over
    // it.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), notify_->atom.size);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    // An empty path stands for the built-in song, which has no path to announce.
    if (announcePath_ && path_[0] != '\0') {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge_, 0);
        lv2_atom_forge_object(&forge_, &object, 0, uris_.patchSet);
        lv2_atom_forge_key(&forge_, uris_.patchProperty);
        lv2_atom_forge_urid(&forge_, uris_.patchParameter);
        lv2_atom_forge_key(&forge_, uris_.patchValue);
        lv2_atom_forge_path(&forge_, path_.data(),
                            static_cast<uint32_t>(std::strlen(path_.data())));
        lv2_atom_forge_pop(&forge_, &object);
    }
    // Cleared even when nothing was written, so a request with no path to send is not carried into
    // later cycles.
    announcePath_ = false;
    lv2_atom_forge_pop(&forge_, &sequence);
}

LV2_Worker_Status Instrument::work(LV2_Worker_Respond_Function respond,
                                   LV2_Worker_Respond_Handle handle, uint32_t size,
                                   const void* data) {
    const char* bytes = static_cast<const char*>(data);
    // strnlen keeps the read within size when the bytes carry no terminating zero.
    const std::string path(bytes, strnlen(bytes, size));
    try {
        // The audio thread's copy holds MAX_PATH_BYTES including the zero, so a longer path is
        // refused before loading instead of being cut.
        if (path.size() >= MAX_PATH_BYTES) {
            throw std::runtime_error("the patch path is longer than " +
                                     std::to_string(MAX_PATH_BYTES - 1) + " bytes");
        }
        install(loadPatchFile(path), path);
    } catch (const std::exception& e) {
        lv2_log_error(&logger_, "lantern: %s; the sound stays as it was\n", e.what());
    }
    // Read under the lock because save() and restore() run on another thread.
    std::string playing;
    {
        const std::lock_guard hold(patchMutex_);
        playing = patchPath_;
    }
    // The host learns the patch that plays, the new one or, after a mistake, the old one.
    return respond(handle, static_cast<uint32_t>(playing.size() + 1), playing.c_str());
}

LV2_Worker_Status Instrument::workResponse(uint32_t size, const void* data) {
    const char* bytes = static_cast<const char*>(data);
    // At most MAX_PATH_BYTES - 1 bytes are copied so the zero always fits; a 5000-byte response
    // keeps its first 4095 bytes.
    const size_t length = strnlen(bytes, std::min<size_t>(size, MAX_PATH_BYTES - 1));
    std::memcpy(path_.data(), bytes, length);
    path_[length] = '\0';
    announcePath_ = true;
    return LV2_WORKER_SUCCESS;
}

void Instrument::install(LoadedPatch patch, const std::string& path) {
    // The song, its text and its path change together under the lock, so save() and work() see a
    // text and path that match the installed song.
    const std::lock_guard hold(patchMutex_);
    synth_.replaceSong(std::move(patch.synth));
    patchText_ = std::move(patch.text);
    patchPath_ = path;
}

// The patch text goes into the session, so it reopens with the same sound even when the file
// has changed or gone. An empty text stands for the program's own song.
LV2_State_Status Instrument::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    std::string text;
    {
        const std::lock_guard hold(patchMutex_);
        text = patchText_;
    }
    // The text is stored with its terminating zero as a string atom.
    return store(handle, uris_.patchTextKey, text.c_str(), text.size() + 1, uris_.atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// State without lantern's key (a preset of control values only) leaves the sound alone.
LV2_State_Status Instrument::restore(LV2_State_Retrieve_Function retrieve,
                                     LV2_State_Handle handle) {
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* value = retrieve(handle, uris_.patchTextKey, &size, &type, &flags);
    if (value == nullptr) return LV2_STATE_SUCCESS;
    if (type != uris_.atomString) {
        lv2_log_error(&logger_,
                      "lantern: the saved patch is not text; the sound stays as it was\n");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    const char* text = static_cast<const char*>(value);
    // Stops at the first zero, so the stored terminator is not part of the patch.
    const std::string_view patch(text, strnlen(text, size));
    try {
        // An empty text brings back the built-in song, and the path is left empty because the song
        // comes from the session, not a file.
        install(patch.empty() ? loadBuiltinSong() : loadPatchText(patch), {});
    } catch (const std::exception& e) {
        lv2_log_error(&logger_,
                      "lantern: the saved patch does not load: %s; the sound stays as it was\n",
                      e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
    // Restoring never runs beside run(), so the audio thread's copy of the path can be set here.
    path_[0] = '\0';
    // No announcement follows, since a restored song has no path.
    announcePath_ = false;
    return LV2_STATE_SUCCESS;
}

}  // namespace lantern::lv2
