/*
 * Exercises the unit tree: how a unit's identity word is built from its type and either its
 * position or its instance number, how children created with a parent pointer join that parent's
 * list in creation order, how events, reset and modulation travel down the tree, and how root
 * settings and typed ancestors are found by walking up through parents.
 */
#include <gtest/gtest.h>

#include "engine/engine_context.h"
#include "engine/unit.h"
#include "test_units.h"

namespace lantern {
namespace {

using test::makePlain;
using test::PlainUnit;
using test::PositionalChild;

// The expected words put the type in the top byte, with its high bit set for positional children,
// and the position in the low bits, so type 3 at position 1 gives 0x83000001; a plain unit carries
// its instance id instead, so type 43 (0x2B) with instance 3 gives 0x2B000003.
TEST(Unit, IdentityByInstanceOrPosition) {
    EngineContext c;
    auto parent = makePlain(c);
    auto* first = new PositionalChild(c, parent.get());
    auto* second = new PositionalChild(c, parent.get());
    first->typeId = second->typeId = 3;
    EXPECT_EQ(second->identity(), 0x83000001u);
    EXPECT_EQ(first->identity(), 0x83000000u);

    auto* plain = new PlainUnit(c, parent.get());
    plain->typeId = 43;
    plain->instanceId = 3;
    EXPECT_EQ(plain->identity(), 0x2B000003u);
    EXPECT_EQ(parent->findChild(0x83000001u), second);
    EXPECT_EQ(parent->findChild(0x2B000003u), plain);
    EXPECT_EQ(parent->findChild(0x83000003u), nullptr);

    PositionalChild alone(c, nullptr);
    alone.typeId = 1;
    EXPECT_EQ(alone.identity(), 0x81000000u);
}

TEST(Unit, ChildrenFormARingInCreationOrder) {
    EngineContext c;
    auto parent = makePlain(c);
    EXPECT_EQ(parent->childCount(), 0);
    Unit* a = new PlainUnit(c, parent.get());
    Unit* b = new PlainUnit(c, parent.get());
    Unit* d = new PlainUnit(c, parent.get());
    EXPECT_EQ(parent->firstChild(), a);
    EXPECT_EQ(a->nextChild(), b);
    EXPECT_EQ(b->nextChild(), d);
    EXPECT_EQ(d->nextChild(), nullptr);
    EXPECT_EQ(d->positionInParent(), 2);
    EXPECT_EQ(parent->childCount(), 3);
    EXPECT_EQ(a->context, &c);
}

TEST(Unit, EventChildrenAreCountedAndReceiveEvents) {
    EngineContext c;
    auto parent = makePlain(c);
    // Only the unit made with 0x8000 in its second template argument counts as an event child; the
    // PlainUnit beside it leaves eventChildCount at 1.
    createUnitOf<PlainUnit, 7, 4, -1>(c, parent.get());
    Unit* child = createUnitOf<PositionalChild, 1, 0x8000, -1>(c, parent.get());
    EXPECT_EQ(parent->eventChildCount, 1);
    parent->handleEvent(0x7F3C90, 0);  // note on, key 60, velocity 127
    EXPECT_EQ(child->controls.heldNotes, 1);
    EXPECT_EQ(parent->firstChild()->controls.heldNotes, 0);  // not an event child
}

TEST(Unit, ResetReachesTheWholeTree) {
    EngineContext c;
    auto root = makePlain(c);
    Unit* mid = createUnitOf<PositionalChild, 1, 0x8000, -1>(c, root.get());
    Unit* leaf = createUnitOf<PositionalChild, 1, 0x8000, -1>(c, mid);
    root->handleEvent(0x403C90, 0);
    root->handleEvent(0x403E90, 0);
    EXPECT_EQ(leaf->controls.heldNotes, 2);
    root->reset();
    for (Unit* u : {root.get(), mid, leaf})
        EXPECT_EQ(u->controls.heldNotes, 0);
}

TEST(Unit, NonRecursiveModulationBumpsTheSubtreeOnceAndEvaluatesOnlyItself) {
    EngineContext c;
    auto root = makePlain(c);
    Unit* child = createUnitOf<PlainUnit, 7, 4, -1>(c, root.get());
    Unit* grandchild = createUnitOf<PlainUnit, 7, 4, -1>(c, child);
    ModRoute route;
    route.source = CONTROL_ONE;
    route.amount = CONTROL_ONE;
    route.target = 0;
    route.signalGain = 10000;
    route.rangeMax = 1000;
    child->controls.routes.push_back(route);

    // Every unit starts at generation 1, so one update leaves the whole subtree at 2 even when it
    // is not recursive; with false, only the root's own routes run, and the child's route leaves
    // parameter 0 at 0.
    root->updateModulation(false, nullptr, 1.0f);
    EXPECT_EQ(root->generation, 2);
    EXPECT_EQ(child->generation, 2);
    EXPECT_EQ(grandchild->generation, 2);
    EXPECT_EQ(child->params.getInt(0), 0);  // the child's routes did not run

    // The recursive pass bumps every unit once more to 3 and runs the child's route, which drives
    // parameter 0 to its rangeMax of 1000.
    root->updateModulation(true, nullptr, 1.0f);
    EXPECT_EQ(root->generation, 3);
    EXPECT_EQ(grandchild->generation, 3);
    EXPECT_EQ(child->params.getInt(0), 1000);
}

struct SettingsRoot : test::PlainUnit {
    using PlainUnit::PlainUnit;
    int queryRootSetting(int k) override { return k >= 0 && k < 5 ? 100 + k : 0; }
};

TEST(Unit, RootSettingsAreAnsweredFromTheTop) {
    EngineContext c;
    SettingsRoot root(c, nullptr);
    Unit* channel = new PlainUnit(c, &root);
    Unit* instrument = new PlainUnit(c, channel);
    // The answer comes from the root two levels up, not from the plain units in between.
    EXPECT_EQ(instrument->queryRootSetting(0), 100);
    EXPECT_EQ(instrument->queryRootSetting(4), 104);
    EXPECT_EQ(instrument->queryRootSetting(5), 0);
    PlainUnit orphan(c, nullptr);
    EXPECT_EQ(orphan.queryRootSetting(1), 0);
}

TEST(Unit, FindAncestorOfTypeSkipsTheUnitItself) {
    EngineContext c;
    auto root = makePlain(c);
    root->typeId = 2;
    Unit* channel = new PlainUnit(c, root.get());
    channel->typeId = 3;
    Unit* inner = new PlainUnit(c, channel);
    inner->typeId = 2;
    // The search starts at the parent, so inner's own typeId 2 is skipped and the root is found,
    // while the root itself, having no parent, finds nothing.
    EXPECT_EQ(inner->findAncestorOfType(2), root.get());
    EXPECT_EQ(inner->findAncestorOfType(3), channel);
    EXPECT_EQ(root->findAncestorOfType(2), nullptr);
}

}  // namespace
}  // namespace lantern
