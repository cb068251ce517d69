/*
 * Implements the event-class rules of the score and puts a Score into delivery order. Class 8..15
 * events store data1; classes 9, 10, 11, 14 and every controller class store data2.
 */
#include "authoring/score.h"

#include <algorithm>

namespace lantern {

// Controller classes do not store data1, because the controller number is in the class itself.
bool storesData1(int eventClass) {
    return eventClass >= 8 && eventClass < CONTROLLER_CLASS_BASE;
}

bool storesData2(int eventClass) {
    return eventClass == 9 || eventClass == 10 || eventClass == 11 || eventClass == 14 ||
           eventClass >= CONTROLLER_CLASS_BASE;
}

// Controller 7 on channel 2 is class 23 and gives 0xB2; class 9 on channel 0 gives 0x90.
uint8_t statusOf(int channel, const ScoreEvent& event) {
    const int high = event.eventClass < CONTROLLER_CLASS_BASE ? event.eventClass : 0xB;
    return static_cast<uint8_t>(high << 4 | channel);
}

void Score::normalize() {
    for (int ch = 0; ch < MIDI_CHANNELS; ++ch) {
        auto& events = channels[ch];
        for (ScoreEvent& e : events) {
            if (e.eventClass >= CONTROLLER_CLASS_BASE) {
                e.data1 = static_cast<uint8_t>(e.eventClass - CONTROLLER_CLASS_BASE);
            } else if (!storesData1(e.eventClass)) {
                e.data1 = static_cast<uint8_t>(e.eventClass - CONTROLLER_CLASS_BASE);
            }
            if (!storesData2(e.eventClass)) e.data2 = 0;
        }
        // stable_sort keeps events of one tick and class in their existing order.
        std::stable_sort(
            events.begin(), events.end(), [](const ScoreEvent& a, const ScoreEvent& b) {
                return a.tick != b.tick ? a.tick < b.tick : a.eventClass < b.eventClass;
            });
        // Bits are only ever added, so a channel already marked keeps its bit even with no events.
        if (!events.empty()) channelMask = static_cast<uint16_t>(channelMask | 1u << ch);
    }
}

size_t Score::eventCount() const {
    size_t n = 0;
    for (const auto& events : channels)
        n += events.size();
    return n;
}

}  // namespace lantern
