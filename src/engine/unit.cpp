/*
 * Keeps the unit tree. Each unit joins the tail of its parent's circular, doubly linked ring of
 * children, and nextChild ends a walk when the ring returns to the parent's first child. Walks
 * over that ring serve lookup by identity, event passing to event children, reset, moving a
 * subtree to a lane context, and route evaluation, which bumps generation counters before
 * evaluating. Destroying a unit deletes its children. ProcessingUnit's defaults report no inputs,
 * one output channel, and a process that does nothing.
 */
#include "engine/unit.h"

#include <algorithm>

#include "engine/engine_context.h"
#include "engine/unit_writer.h"

namespace lantern {

Unit::Unit(EngineContext& context, Unit* parent, int32_t flags)
    : context(&context), params(*this), flags(flags), prevSibling_(this), nextSibling_(this) {
    attachToParent(parent);
    controls.controlCount += BASE_CONTROL_COUNT;
}

Unit::~Unit() {
    // Children own no links back into a living tree once their parent goes, so they are simply
    // deleted in ring order.
    Unit* child = firstChild_;
    while (child != nullptr) {
        Unit* next = child->nextChild();
        delete child;
        child = next;
    }
}

void Unit::attachToParent(Unit* parent) {
    parent_ = parent;
    if (parent == nullptr) return;
    // A child always takes its parent's context, whatever context it was constructed with.
    context = parent->context;
    if (flags & EVENT_CHILD) ++parent->eventChildCount;
    Unit*& head = parent->firstChild_;
    if (head == nullptr) {
        head = this;
        return;
    }
    // The head's previous link is the tail, so the new unit goes between tail and head. Walk order
    // is therefore attach order.
    Unit* tail = head->prevSibling_;
    tail->nextSibling_ = this;
    prevSibling_ = tail;
    nextSibling_ = head;
    head->prevSibling_ = this;
}

Unit* Unit::nextChild() const {
    // A root has no ring, so it has no next child.
    if (parent_ == nullptr || nextSibling_ == parent_->firstChild_) return nullptr;
    return nextSibling_;
}

int Unit::childCount() const {
    int n = 0;
    for (Unit* c = firstChild_; c != nullptr; c = c->nextChild())
        ++n;
    return n;
}

int Unit::positionInParent() const {
    if (parent_ == nullptr) return 0;
    int position = 0;
    for (Unit* c = parent_->firstChild_; c != nullptr; c = c->nextChild(), ++position) {
        if (c == this) return position;
    }
    return -1;
}

uint32_t Unit::identity() const {
    const uint32_t type = static_cast<uint32_t>(typeId) << 24;
    if (flags & POSITIONAL_ID)
        return 0x80000000u + type + static_cast<uint32_t>(positionInParent());
    return type + static_cast<uint32_t>(instanceId);
}

Unit* Unit::findChild(uint32_t id) const {
    for (Unit* c = firstChild_; c != nullptr; c = c->nextChild()) {
        if (c->identity() == id) return c;
    }
    return nullptr;
}

Unit* Unit::findAncestorOfType(int type) const {
    for (Unit* u = parent_; u != nullptr; u = u->parent_) {
        if (u->typeId == type) return u;
    }
    return nullptr;
}

void Unit::bumpGenerationTree() {
    ++generation;
    for (Unit* c = firstChild_; c != nullptr; c = c->nextChild())
        c->bumpGenerationTree();
}

float* Unit::acquireScratchBlock(int count, bool fillTiny) {
    return context->acquireScratchBlock(count, fillTiny);
}

void Unit::moveSubtreeTo(EngineContext& lane) {
    context = &lane;
    controls.moveTo(lane);
    for (Unit* c = firstChild_; c != nullptr; c = c->nextChild())
        c->moveSubtreeTo(lane);
}

bool Unit::subtreeTouchesSharedState() const {
    if (controls.touchesSharedState()) return true;
    for (Unit* c = firstChild_; c != nullptr; c = c->nextChild()) {
        if (c->subtreeTouchesSharedState()) return true;
    }
    return false;
}

void Unit::markRecorded() {
    if (parent_ == nullptr) return;
    auto& records = parent_->recordedChildren_;
    // A unit that is already recorded is not added a second time.
    if (std::find(records.begin(), records.end(), this) == records.end()) records.push_back(this);
}

void Unit::handleEvent(uint32_t message, int offset) {
    controls.trackEvent(message);
    // The count check skips the child walk for units without event children.
    if (eventChildCount > 0) {
        for (Unit* c = firstChild_; c != nullptr; c = c->nextChild()) {
            if (c->flags & EVENT_CHILD) c->handleEvent(message, offset);
        }
    }
}

void Unit::initialize() {
    controls.bindControls(*context);
}

void Unit::reset() {
    for (Unit* c = firstChild_; c != nullptr; c = c->nextChild())
        c->reset();
    // Children are reset before this unit's held-note count is cleared.
    controls.heldNotes = 0;
}

int Unit::enableParameterIndex() {
    return enableParam;
}

void Unit::readExtra(UnitReader&) {}

void Unit::updateModulation(bool recursive, float* state, float smoothing) {
    // In the recursive case each child bumps its own generation when the recursion reaches it. The
    // non-recursive case bumps the whole subtree, even though only this unit's routes run.
    if (recursive) {
        ++generation;
    } else {
        bumpGenerationTree();
    }
    const float s = smoothing == 0.0f ? 0.5f : smoothing;
    // A null state falls back to the unit's own routeState.
    controls.evaluateRoutes(params, state != nullptr ? state : routeState, s);
    if (recursive) {
        for (Unit* c = firstChild_; c != nullptr; c = c->nextChild()) {
            c->updateModulation(true, c->routeState, s);
        }
    }
}

int Unit::validateParameter(int, int value) {
    return value;
}

int Unit::queryRootSetting(int k) {
    return parent_ != nullptr ? parent_->queryRootSetting(k) : 0;
}

void Unit::writeExtra(UnitWriter&) const {}

int ProcessingUnit::inputChannels(int) {
    return 0;
}

int ProcessingUnit::outputChannels() {
    return 1;
}

int ProcessingUnit::process(float* const*, float* const*, int) {
    return 0;
}

}  // namespace lantern
