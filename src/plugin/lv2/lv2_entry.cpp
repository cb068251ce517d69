// The C entry points an LV2 host calls, each handing over to the instance.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>

#include "plugin/lv2/instrument.h"

namespace lantern::lv2 {

namespace {

// Every handle the host passes back is the pointer create() returned, so the cast recovers the
// instance.
Instrument& instance(LV2_Handle handle) {
    return *static_cast<Instrument*>(handle);
}

// The bundle path is not used; a null from create() tells the host that instantiation failed.
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const* features) {
    return Instrument::create(sampleRate, features);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    instance(handle).connectPort(port, data);
}

void run(LV2_Handle handle, uint32_t frames) {
    instance(handle).run(frames);
}

void cleanup(LV2_Handle handle) {
    // Deletes the instance create() allocated with new.
    delete static_cast<Instrument*>(handle);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) {
    return instance(handle).work(respond, respondHandle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    return instance(handle).workResponse(size, data);
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store,
                      LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*) {
    return instance(handle).save(store, stateHandle);
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*) {
    return instance(handle).restore(retrieve, stateHandle);
}

const void* extensionData(const char* uri) {
    // The worker's end-of-run hook is null, so the host calls only work and workResponse.
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    // Any other extension URI gives null, meaning it is not provided.
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

// activate and deactivate are null, so the host goes straight from connecting ports to run.
const LV2_Descriptor descriptor = {
    PLUGIN_URI, instantiate, connectPort, nullptr, run, nullptr, cleanup, extensionData,
};

}  // namespace

}  // namespace lantern::lv2

// The library holds one plugin, so only index 0 gives a descriptor, and hosts stop at the first
// null.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &lantern::lv2::descriptor : nullptr;
}
