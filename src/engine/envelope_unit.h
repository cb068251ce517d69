#pragma once

#include <cstdint>
#include <vector>

#include "engine/control_block.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"

namespace lantern {

// Mode bits of an envelope definition.
enum EnvelopeMode : int32_t {
    ENVELOPE_RELEASE_TO_SUSTAIN = 0x1,  // a note-off before the sustain point glides to it first
    ENVELOPE_LOOP = 0x2,                // while held, the sustain point jumps back to loopStart
    ENVELOPE_IGNORE_RELEASE = 0x4,      // note-offs change nothing; the envelope runs to its end
};

// Curve of the segment that starts at a point. Any value above SHAPE_CONSTANT_RATIO (up to 255)
// keeps the previous segment's curve running.
enum EnvelopeShape : int32_t {
    SHAPE_HOLD = 0,                  // stays at the start value
    SHAPE_LINEAR = 1,                // straight line to the end value
    SHAPE_EXPONENTIAL_APPROACH = 2,  // fast at first, 1e-6 of the distance left at the end
    SHAPE_EXPONENTIAL_RISE = 3,      // slow at first, exactly at the end value after the segment
    SHAPE_CONSTANT_RATIO = 4,        // geometric from the start value to the end value's size
};

// A breakpoint as the envelope uses it.
struct EnvelopePoint {
    float time = 0.0f;   // time units: milliseconds as the instruments run their envelopes
    float value = 0.0f;  // thousandths of full scale: -1000..1000 is -1.0..1.0
    int32_t shape = SHAPE_HOLD;
    int32_t valueOffsetParam = -1;  // parameter added to the value, -1 for none
    int32_t timeOffsetParam = -1;   // parameter whose value x 10 lengthens the segment, or -1
};

// A breakpoint as the song stores it.
struct StoredEnvelopePoint {
    int32_t time = 0;
    int32_t value = 0;
    // Bits 0-7 shape; bits 24-27 value-offset selector s (parameter s - 1, 0 = none); bits
    // 28-31 time-offset selector s (parameter s + 3, 0 = none).
    int32_t flags = 0;
};

// The envelope's extra data in a unit record, kept as stored so that it is written back
// byte for byte.
struct EnvelopeRecord {
    static constexpr uint32_t MODE_BITS = 0x7;
    static constexpr uint32_t TIMES_IN_THOUSANDTHS = 0x10;
    static constexpr uint32_t VALUES_IN_THOUSANDTHS = 0x20;
    static constexpr uint32_t NO_SUSTAIN = 0xFFFF;

    uint32_t modeWord = 0;
    // Bits 0-15 the sustain point (NO_SUSTAIN for none), bits 16-31 the loop start as a signed
    // 16-bit number.
    uint32_t sustainWord = NO_SUSTAIN;
    // Times stored as differences to the previous point's time (a negative stored count).
    bool differenceCoded = false;
    std::vector<StoredEnvelopePoint> points;
};

// Unit type 1: the definition of a breakpoint envelope, a child of its instrument. It holds the
// points, the sustain point, the loop and the release behaviour; the voices play it through
// their own Envelope instances. As a unit it receives the instrument's MIDI events, and its
// routes, evaluated for each instance whenever a segment starts, move its eight parameters,
// which offset point values (parameters 0..7) and segment times (parameters 4..7, x 10).
class EnvelopeUnit : public Unit {
  public:
    static constexpr int PARAM_COUNT = 8;

    EnvelopeUnit(EngineContext& context, Unit* parent);

    // Reads the extra data: count (negative: difference-coded times), mode word, sustain word,
    // then time, value and flags per point. Throws SongFormatError when the points do not fit
    // the bytes that are left.
    void readExtra(UnitReader& reader) override;
    void writeExtra(UnitWriter& writer) const override;

    // Replaces the points and settings with a stored form, as reading does.
    void setRecord(EnvelopeRecord record);
    const EnvelopeRecord& record() const { return record_; }

    const std::vector<EnvelopePoint>& points() const { return points_; }
    int pointCount() const { return static_cast<int>(points_.size()); }
    int32_t envMode() const { return envMode_; }
    // The point that holds while the note is down, or -1. A stored index that names no point
    // means no sustain point.
    int32_t sustainIndex() const { return sustainIndex_; }
    // As stored; the loop is used only when it names a point (see loops()).
    int32_t loopStart() const { return loopStart_; }
    bool loops() const { return loops_; }

  private:
    EnvelopeRecord record_;
    std::vector<EnvelopePoint> points_;
    int32_t envMode_ = 0;
    int32_t sustainIndex_ = -1;
    int32_t loopStart_ = -1;
    bool loops_ = false;
};

// The factory of type 1, used by the type table and by the instruments that create their
// envelope definitions.
inline constexpr UnitFactory createEnvelopeUnit =
    &createUnitOf<EnvelopeUnit, TYPE_ENVELOPE, CATEGORY_POSITIONAL, -1>;

// One voice's playing of an envelope definition: its own position, segment and route state.
// A voice binds it to a definition when it is prepared, starts it at note-on and steps it per
// sample (stepEnvelope) or per block (advanceEnvelope). Nothing here allocates.
//
// Segments run in steps: with startEnvelope's time scale at the sample rate (44100) a time unit
// is a millisecond of 44.1 steps. Each segment follows base + delta_k with
// delta_k = delta_(k-1) x multiplier + increment, which covers all five shapes.
class Envelope {
  public:
    void bind(EnvelopeUnit& definition) { definition_ = &definition; }

    // Starts from the first point. valueScale is in thousandths (1.0 gives values -1..1) and
    // timeScale in thousandths of a step per time unit (the sample rate gives milliseconds).
    void startEnvelope(int noteNumber, int velocityValue, float valueScale, int timeScale);
    // The note-off: leaves the sustain hold, or makes the sustain point not hold, or first
    // glides to the sustain point (ENVELOPE_RELEASE_TO_SUSTAIN). The velocity is not used.
    void releaseEnvelope(int releaseVelocity);
    // Undoes a release that left the sustain hold: glides back to the sustain point and holds
    // there again (legato restarts).
    void reholdEnvelope();
    // Advances one step and returns the new value. Inline: voices call it for every sample.
    float stepEnvelope() {
        const int32_t old = remaining_;
        remaining_ = old - 1;
        if (old == 0) {
            // This step is the new segment's first, so it counts against the segment's length:
            // every segment then takes exactly its steps and ends on its end value, as the first
            // one and advanceEnvelope do, instead of running one step past it.
            startSegment(-1, false);
            --remaining_;
        }
        segmentDelta_ = segmentDelta_ * segmentMultiplier_ + segmentIncrement_;
        output_ = static_cast<float>(segmentBase_ + segmentDelta_);
        return output_;
    }
    // Advances n steps at once and returns the value of largest magnitude met at a segment end
    // or at the end, so that a short peak inside a block is not lost; outputSlope() gives the
    // per-step change towards it.
    float advanceEnvelope(int n);

    float output() const { return output_; }
    float outputSlope() const { return outputSlope_; }
    // Set once the last point has been reached.
    bool finished() const { return finished_; }
    // Steps per time unit.
    float timeScale() const { return timeScale_; }

  private:
    enum HoldState : int32_t { NOT_HOLDING = 0, HOLDING = 1, RELEASED_FROM_HOLD = 2 };
    static constexpr int32_t FOREVER = 0x7FFFFFFF;
    static constexpr int32_t GLIDE_STEPS = 128;

    void startSegment(int startIndex, bool glide);
    void publishNote();
    void glideTo(int index);
    void stayAt(float value);
    void setSegment(int shape, double y0, double y1, int32_t steps);
    float pointValue(int index) const;
    float pointTimeOffset(int index) const;

    EnvelopeUnit* definition_ = nullptr;
    int32_t pointIndex_ = 0;  // the point the current segment heads for
    float timeScale_ = 1.0f;
    bool finished_ = false;
    int32_t holdState_ = NOT_HOLDING;
    bool released_ = false;
    int32_t remaining_ = 0;  // steps left in the current segment
    float segmentBase_ = 0.0f;
    double segmentDelta_ = 0.0;
    double segmentIncrement_ = 0.0;
    double segmentMultiplier_ = 1.0;
    float outputSlope_ = 0.0f;
    float output_ = 0.0f;
    float valueScale_ = 0.0f;
    float note_ = 0.0f;      // note number / 127
    float velocity_ = 0.0f;  // velocity / 127
    float routeState_[ControlBlock::MAX_ROUTES] = {};
};

}  // namespace lantern
