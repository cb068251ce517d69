#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/control_block.h"
#include "engine/unit_params.h"
#include "runtime/memory.h"

namespace lantern {

class EngineContext;
class UnitReader;
class UnitWriter;

// Flag bits given by the constructor chain. Only EVENT_CHILD and POSITIONAL_ID change
// behaviour; the others mark the type family.
enum UnitFlags : int32_t {
    ROOT_MIXER = 0x1,
    EVENT_CHILD = 0x2000,        // the parent's default event handler forwards every event
    POSITIONAL_ID = 0x8000,      // identity is the position among the parent's children
    PROCESSING = 0x10000,        // a ProcessingUnit
    VOICE_INSTRUMENT = 0x20000,  // a PolyInstrument
};

// The root mixer's tree-wide settings that units read; settings 2..4 are stored but unused.
enum RootSetting : int {
    ROOT_TRANSPOSE = 0,  // semitones added to every voice's pitch
    ROOT_FINE_TUNE = 1,  // hundredths of a semitone
};

// A node of the unit tree: parent, ring of children, identity, parameters, control values and
// modulation routes. A unit owns its children; the tree is destroyed from its root.
class Unit : public ZeroedObject {
  public:
    Unit(EngineContext& context, Unit* parent, int32_t flags);
    virtual ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // Controller tracking (ControlBlock::trackEvent), then the message goes to every
    // EVENT_CHILD child. `message` packs status | d1 << 8 | d2 << 16 | d3 << 24.
    virtual void handleEvent(uint32_t message, int offset);
    // Sizes the control values; every factory calls it right after construction.
    virtual void initialize();
    // All notes off for this subtree.
    virtual void reset();
    // Index of the integer parameter that switches the unit, or -1 when always on.
    virtual int enableParameterIndex();
    // Reads the type's extra data after parameters, children and routes.
    virtual void readExtra(UnitReader& reader);
    // Advances the generation (own when recursive, the whole subtree otherwise), evaluates the
    // routes into the parameters and, when recursive, does the same for every child.
    virtual void updateModulation(bool recursive, float* state, float smoothing);
    // The hook every parameter write passes through.
    virtual int validateParameter(int index, int value);
    // One of the root mixer's five tree-wide settings (a RootSetting or 2..4); asks the parent
    // by default.
    virtual int queryRootSetting(int k);

    // Writes what readExtra reads, so that a loaded tree is written back byte for byte.
    virtual void writeExtra(UnitWriter& writer) const;

    // Tree.
    uint32_t identity() const;
    Unit* findChild(uint32_t identity) const;
    Unit* findAncestorOfType(int typeId) const;
    void bumpGenerationTree();
    Unit* parent() const { return parent_; }
    Unit* firstChild() const { return firstChild_; }
    // The next sibling in the parent's ring, or null after the last child.
    Unit* nextChild() const;
    int childCount() const;
    int positionInParent() const;

    float* acquireScratchBlock(int count, bool fillTiny);
    // Puts this unit and everything below it on another context (a lane of the same song's).
    void moveSubtreeTo(EngineContext& lane);
    // Whether any route of this unit or of a unit below it touches the song's shared state
    // (ControlBlock::touchesSharedState).
    bool subtreeTouchesSharedState() const;

    bool isProcessing() const { return (flags & PROCESSING) != 0; }

    // Place of the unit's record among its parent's stored records, so that writing gives the
    // records back in the order they were read; units without a record are not written.
    void markRecorded();
    const std::vector<Unit*>& recordedChildren() const { return recordedChildren_; }

    EngineContext* context;
    UnitParams params;
    ControlBlock controls;
    int32_t flags;
    int32_t typeId = 0;
    int32_t category = 0;  // category bits of the type table row
    int32_t instanceId = 0;
    int32_t eventChildCount = 0;
    int32_t generation = 1;
    int32_t enableParam = -1;
    float routeState[ControlBlock::MAX_ROUTES] = {};

    // What a stored record carries beyond the model, kept for writing it back unchanged.
    struct StoredRecord {
        int32_t paramCount = -1;             // -1: the type's count
        std::vector<int32_t> surplusParams;  // values beyond the type's count
        std::optional<uint32_t> trailer;     // set when it differs from the header
        // Set when the header differs from the identity: a record whose header named no unit
        // the parent had (a position beyond the constructor's children, a stray flag bit).
        std::optional<uint32_t> header;
    } stored;

  private:
    void attachToParent(Unit* parent);

    Unit* parent_ = nullptr;
    Unit* firstChild_ = nullptr;
    Unit* prevSibling_;
    Unit* nextSibling_;
    std::vector<Unit*> recordedChildren_;
};

// A unit that renders audio: three more virtual operations.
class ProcessingUnit : public Unit {
  public:
    ProcessingUnit(EngineContext& context, Unit* parent, int32_t flags)
        : Unit(context, parent, flags | PROCESSING) {}

    // Channels consumed per process call for an offered signal of 1 or 2 channels; 0 for
    // sources that take no input.
    virtual int inputChannels(int offered);
    virtual int outputChannels();
    // Renders one block. Returns nonzero when it wrote its outputs, 0 when it produced nothing
    // (a chain then keeps its input). Always called through processInFrame.
    virtual int process(float* const* inputs, float* const* outputs, int channel);
};

inline ProcessingUnit* asProcessing(Unit* unit) {
    return unit != nullptr && unit->isProcessing() ? static_cast<ProcessingUnit*>(unit) : nullptr;
}

}  // namespace lantern
