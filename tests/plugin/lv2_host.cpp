/*
 * Implements the test host. Lv2World loads one lilv world per program, holding the build tree's
 * bundle and the system's LV2 specifications, and finds the instrument in it. PluginHost
 * instantiates the instrument with URID map and unmap, worker scheduling, logging and
 * hardRTCapable, connects every port to buffers it owns, and drives it block by block. Each run()
 * forges the queued MIDI, tempo and patch events into the control sequence, runs the instance,
 * delivers the responses left by the last worker pass, reads patch announcements from the notify
 * port and then, if asked, runs the queued worker jobs. saveState and restoreState move control
 * values through lilv's port-value callbacks.
 */
#include "plugin/lv2_host.h"

#include <gtest/gtest.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace lantern::test {

namespace {

// Both atom vectors hold ATOM_BUFFER_BYTES / 8 uint64_t elements, which is exactly this many bytes
// with 8-byte alignment.
constexpr size_t ATOM_BUFFER_BYTES = 1 << 16;

// Where the build puts the bundle, then the system's LV2 specifications.
std::string lv2Path() {
    return std::string(LANTERN_LV2_DIR) + ":/usr/lib/lv2";
}

}  // namespace

UridTable::UridTable() {
    // The lambdas capture nothing, so they convert to the C function pointers LV2 expects; the
    // handle is this table, so the features are valid only while the table stays at this address.
    mapFeature = {this, [](LV2_URID_Map_Handle self, const char* uri) {
                      return static_cast<UridTable*>(self)->map(uri);
                  }};
    unmapFeature = {this, [](LV2_URID_Unmap_Handle self, LV2_URID urid) {
                        return static_cast<UridTable*>(self)->unmap(urid);
                    }};
}

// Looks up before adding, so that mapping a known URI (as the host does in every block)
// allocates nothing.
LV2_URID UridTable::map(const char* uri) {
    if (const auto it = ids_.find(uri); it != ids_.end()) return it->second;
    uris_.push_back(uri);
    // LV2 reserves URID 0 for no URID, so the n-th new URI gets n: the first mapped gets 1, and
    // unmap reads uris_[urid - 1].
    return ids_.emplace(uri, static_cast<LV2_URID>(uris_.size())).first->second;
}

const char* UridTable::unmap(LV2_URID urid) const {
    // Returns null for 0 and for any id above the count of URIs mapped so far.
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

// A function-local static is built on the first call and shared by every PluginHost; if its
// constructor throws, the next call tries again.
Lv2World& Lv2World::get() {
    static Lv2World world;
    return world;
}

// The path option must be set before lilv_world_load_all, which reads the bundles it finds on that
// path.
Lv2World::Lv2World() : world_(lilv_world_new()) {
    LilvNode* path = lilv_new_string(world_, lv2Path().c_str());
    lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, INSTRUMENT_URI);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (plugin_ == nullptr) throw std::runtime_error("the instrument is not in " + lv2Path());
}

Lv2World::~Lv2World() {
    lilv_world_free(world_);
}

PluginHost::Uris::Uris(UridTable& table)
    : atomChunk(table.map(LV2_ATOM__Chunk)),
      atomPath(table.map(LV2_ATOM__Path)),
      atomSequence(table.map(LV2_ATOM__Sequence)),
      midiEvent(table.map(LV2_MIDI__MidiEvent)),
      patchProperty(table.map(LV2_PATCH__property)),
      patchSet(table.map(LV2_PATCH__Set)),
      patchValue(table.map(LV2_PATCH__value)),
      patchParameter(table.map(PATCH_PARAMETER_URI)),
      timePosition(table.map(LV2_TIME__Position)),
      timeBeatsPerMinute(table.map(LV2_TIME__beatsPerMinute)) {}

// uris_ maps through urids_, so it must follow urids_ in declaration order, as it does.
PluginHost::PluginHost(double sampleRate)
    : world_(Lv2World::get()),
      urids_(world_.urids()),
      uris_(urids_),
      left_(MAX_BLOCK),
      right_(MAX_BLOCK),
      controlBuffer_(ATOM_BUFFER_BYTES / 8),
      notifyBuffer_(ATOM_BUFFER_BYTES / 8) {
    lv2_atom_forge_init(&forge_, &urids_.mapFeature);
    // With this capacity, the assign in readNotifications reuses the storage for any path up to
    // PATH_MAX, so reading notifications does not allocate.
    announcedPatch_.reserve(PATH_MAX);
    schedule_ = {this, scheduleWork};
    logFeature_ = {this, logPrintf, logVprintf};
    // featureList_ holds these five, followed by the null terminator LV2 requires.
    features_[0] = {LV2_URID__map, &urids_.mapFeature};
    features_[1] = {LV2_URID__unmap, &urids_.unmapFeature};
    features_[2] = {LV2_WORKER__schedule, &schedule_};
    features_[3] = {LV2_LOG__log, &logFeature_};
    features_[4] = {LV2_CORE__hardRTCapable, nullptr};
    for (size_t i = 0; i < 5; ++i)
        featureList_[i] = &features_[i];
    featureList_[5] = nullptr;

    const LilvPlugin* plugin = world_.instrument();
    // The log feature is already set up, so any lines the instrument logs while failing to
    // instantiate are in log_ and go into the exception's text.
    instance_ = lilv_plugin_instantiate(plugin, sampleRate, featureList_);
    if (instance_ == nullptr) {
        std::string logged;
        for (const std::string& line : log_)
            logged += line;
        throw std::runtime_error("the instrument does not instantiate: " + logged);
    }
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    controls_.resize(ports);
    std::vector<float> defaults(ports);
    // Only the defaults are read; lilv skips the null minimum and maximum arrays.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode* audio = lilv_new_uri(world_.world(), LV2_CORE__AudioPort);
    LilvNode* controlPort = lilv_new_uri(world_.world(), LV2_CORE__ControlPort);
    LilvNode* output = lilv_new_uri(world_.world(), LV2_CORE__OutputPort);
    uint32_t audioOutputs = 0;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // Control ports get their own element of controls_, set to the port's default. The first
        // audio port goes to left_ and every later one to right_. Any other port takes an atom
        // buffer: notify if it is an output, control otherwise.
        if (lilv_port_is_a(plugin, port, controlPort)) {
            controls_[i] = defaults[i];
            lilv_instance_connect_port(instance_, i, &controls_[i]);
        } else if (lilv_port_is_a(plugin, port, audio)) {
            lilv_instance_connect_port(instance_, i,
                                       audioOutputs++ == 0 ? left_.data() : right_.data());
        } else {
            lilv_instance_connect_port(instance_, i,
                                       lilv_port_is_a(plugin, port, output)
                                           ? notifyBuffer_.data()
                                           : controlBuffer_.data());
        }
    }
    lilv_node_free(audio);
    lilv_node_free(controlPort);
    lilv_node_free(output);
    // The instance is activated only after every port is connected.
    lilv_instance_activate(instance_);
}

PluginHost::~PluginHost() {
    // The instance is deactivated before it is freed, mirroring the activation in the constructor.
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Throws std::invalid_argument for an unknown symbol; each call creates a lilv node.
uint32_t PluginHost::portIndex(const std::string& symbol) const {
    LilvNode* name = lilv_new_string(world_.world(), symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(world_.instrument(), name);
    lilv_node_free(name);
    if (port == nullptr) throw std::invalid_argument("no port '" + symbol + "'");
    return lilv_port_get_index(world_.instrument(), port);
}

void PluginHost::setControl(const std::string& symbol, float value) {
    // The port is connected to this element, so the new value takes effect at the next run.
    controls_[portIndex(symbol)] = value;
}

float PluginHost::control(const std::string& symbol) const {
    return controls_[portIndex(symbol)];
}

void PluginHost::sendMidi(uint32_t frame, std::vector<uint8_t> bytes) {
    // writeControlSequence tells the three kinds of event apart by which field is set: non-empty
    // MIDI bytes, a positive tempo, otherwise a path.
    pending_.push_back({frame, std::move(bytes), 0.0, {}});
}

void PluginHost::sendTempo(double beatsPerMinute) {
    pending_.push_back({0, {}, beatsPerMinute, {}});
}

void PluginHost::sendPatchPath(const std::string& path) {
    pending_.push_back({0, {}, 0.0, path});
}

// The forge writes into controlBuffer_, limited to ATOM_BUFFER_BYTES. Events go out in the order
// they were queued, so callers must queue them in frame order.
void PluginHost::writeControlSequence() {
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(controlBuffer_.data()),
                              ATOM_BUFFER_BYTES);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    for (const PendingEvent& e : pending_) {
        lv2_atom_forge_frame_time(&forge_, e.frame);
        if (!e.midi.empty()) {
            lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(e.midi.size()), uris_.midiEvent);
            lv2_atom_forge_write(&forge_, e.midi.data(), static_cast<uint32_t>(e.midi.size()));
            continue;
        }
        LV2_Atom_Forge_Frame object;
        if (e.tempo > 0.0) {
            // A tempo goes out as a time:Position object holding beatsPerMinute as a float.
            lv2_atom_forge_object(&forge_, &object, 0, uris_.timePosition);
            lv2_atom_forge_key(&forge_, uris_.timeBeatsPerMinute);
            lv2_atom_forge_float(&forge_, static_cast<float>(e.tempo));
        } else {
            // A patch goes out as a patch:Set object whose property is the instrument's patch
            // parameter and whose value is a path atom.
            lv2_atom_forge_object(&forge_, &object, 0, uris_.patchSet);
            lv2_atom_forge_key(&forge_, uris_.patchProperty);
            lv2_atom_forge_urid(&forge_, uris_.patchParameter);
            lv2_atom_forge_key(&forge_, uris_.patchValue);
            lv2_atom_forge_path(&forge_, e.path.c_str(), static_cast<uint32_t>(e.path.size()));
        }
        lv2_atom_forge_pop(&forge_, &object);
    }
    lv2_atom_forge_pop(&forge_, &sequence);
    // Clearing keeps the vector's capacity for the next block.
    pending_.clear();
}

void PluginHost::run(uint32_t frames, bool withWorker) {
    writeControlSequence();
    // Before each block, the notify port is reset to an empty Chunk that spans the buffer minus
    // its header, which tells the plugin how much room it may write into.
    auto* notify = reinterpret_cast<LV2_Atom*>(notifyBuffer_.data());
    notify->size = ATOM_BUFFER_BYTES - sizeof(LV2_Atom);
    notify->type = uris_.atomChunk;
    lilv_instance_run(instance_, frames);
    // Responses that runWorker gathered after the previous block are delivered right after this
    // block runs, in the order they were made.
    for (const std::vector<uint8_t>& response : responses_) {
        worker_->work_response(instance_->lv2_handle, static_cast<uint32_t>(response.size()),
                               response.data());
    }
    responses_.clear();
    readNotifications();
    if (withWorker) runWorker();
}

void PluginHost::runWorker() {
    std::vector<std::vector<uint8_t>> jobs;
    // Jobs scheduled during this pass go into the emptied jobs_ and wait for the next pass,
    // instead of growing the vector being iterated.
    jobs.swap(jobs_);
    for (const std::vector<uint8_t>& job : jobs) {
        worker_->work(instance_->lv2_handle, respond, this, static_cast<uint32_t>(job.size()),
                      job.data());
    }
}

void PluginHost::readNotifications() {
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notifyBuffer_.data());
    // If the plugin wrote nothing, the buffer still has the Chunk type set by run, so there is no
    // sequence to read.
    if (sequence->atom.type != uris_.atomSequence) return;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype != uris_.patchSet) continue;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(object, uris_.patchValue, &value, 0);
        if (value != nullptr && value->type == uris_.atomPath) {
            // A path atom's body is a null-terminated string; the last patch:Set in the block
            // wins.
            announcedPatch_.assign(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
        }
    }
}

LV2_Worker_Status PluginHost::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                           const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Each job's bytes are copied, since data need not outlive the call.
    static_cast<PluginHost*>(handle)->jobs_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status PluginHost::respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                      const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<PluginHost*>(handle)->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

int PluginHost::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = logVprintf(handle, type, format, args);
    va_end(args);
    return n;
}

int PluginHost::logVprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args) {
    char line[4096];
    // Longer messages are cut to 4095 characters; n is still the full length vsnprintf would have
    // written.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    static_cast<PluginHost*>(handle)->log_.emplace_back(line);
    return n;
}

const void* PluginHost::portValue(const char* symbol, void* host, uint32_t* size, uint32_t* type) {
    auto* self = static_cast<PluginHost*>(host);
    *size = sizeof(float);
    *type = self->urids_.map(LV2_ATOM__Float);
    return &self->controls_[self->portIndex(symbol)];
}

void PluginHost::setPortValue(const char* symbol, void* host, const void* value, uint32_t size,
                              uint32_t type) {
    auto* self = static_cast<PluginHost*>(host);
    // Values of any other size or type leave the control unchanged.
    if (size == sizeof(float) && type == self->urids_.map(LV2_ATOM__Float)) {
        self->controls_[self->portIndex(symbol)] = *static_cast<const float*>(value);
    }
}

std::string PluginHost::saveState() {
    LilvState* state = lilv_state_new_from_instance(
        world_.instrument(), instance_, &urids_.mapFeature, nullptr, nullptr, nullptr, nullptr,
        portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList_);
    char* text = lilv_state_to_string(world_.world(), &urids_.mapFeature, &urids_.unmapFeature,
                                      state, "urn:lantern:test-session", nullptr);
    std::string result = text;
    lilv_free(text);
    lilv_state_free(state);
    return result;
}

void PluginHost::restoreState(const std::string& text) {
    LilvState* state = lilv_state_new_from_string(world_.world(), &urids_.mapFeature, text.c_str());
    // Text that lilv cannot parse throws instead of restoring a partial state.
    if (state == nullptr) throw std::runtime_error("lilv cannot read the saved state");
    lilv_state_restore(state, instance_, setPortValue, this, 0, featureList_);
    lilv_state_free(state);
}

}  // namespace lantern::test
