/*
 * Reads and writes an envelope unit's stored breakpoints and turns them into points with absolute
 * times, plus a sustain index and loop that are checked against the point count. Envelope plays
 * that definition for one voice. Each time a segment starts, startSegment publishes the voice's
 * note controls, runs the definition's routes with the voice's own route state, and then picks the
 * next segment, a sustain hold, a loop jump or the end. setSegment turns a shape into the base,
 * delta, multiplier and increment that stepEnvelope and advanceEnvelope iterate. The route-driven
 * parameters offset point values and segment lengths at each segment start.
 */
#include "engine/envelope_unit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/unit_reader.h"
#include "engine/unit_writer.h"
#include "runtime/scalar_math.h"

namespace lantern {

namespace {

constexpr int32_t STORED_POINT_BYTES = 12;
constexpr int32_t VALUE_OFFSET_SELECTORS = 8;  // selector s adds parameter s - 1
constexpr int32_t TIME_OFFSET_SELECTORS = 4;   // selector s lengthens by parameter s + 3

// 1e-6 and its reciprocal as the curves need them: shape 3 then ends exactly at its target.
constexpr double CURVE_FLOOR = 9.99999997e-07f;
constexpr double CURVE_CEILING = 1.0 / CURVE_FLOOR;

// A selector names a parameter; values beyond the last one are taken as the last one.
int32_t selectedParam(int32_t selector, int32_t selectors, int32_t firstParam) {
    // Selector 0 gives -1, meaning no parameter. A value-offset selector of 12 is clamped to 8 and
    // names parameter 7, and a time-offset selector of 2 names parameter 5.
    return selector == 0 ? -1 : std::min(selector, selectors) - 1 + firstParam;
}

EnvelopePoint decodePoint(const StoredEnvelopePoint& stored, uint32_t modeWord, float time) {
    EnvelopePoint point;
    point.time = time;
    point.value = (modeWord & EnvelopeRecord::VALUES_IN_THOUSANDTHS)
                      ? thousandths(stored.value)
                      : static_cast<float>(stored.value);
    const uint32_t flags = static_cast<uint32_t>(stored.flags);
    point.shape = static_cast<int32_t>(flags & 0xFF);
    point.valueOffsetParam = selectedParam((flags >> 24) & 0xF, VALUE_OFFSET_SELECTORS, 0);
    point.timeOffsetParam = selectedParam(flags >> 28, TIME_OFFSET_SELECTORS, 4);
    return point;
}

}  // namespace

EnvelopeUnit::EnvelopeUnit(EngineContext& context, Unit* parent)
    : Unit(context, parent, EVENT_CHILD | POSITIONAL_ID) {
    // Instances publish the note, its pitch and the velocity before the routes run.
    controls.controlCount += 3;
    params.resizeParams(PARAM_COUNT);
}

void EnvelopeUnit::readExtra(UnitReader& reader) {
    const int32_t countWord = reader.readI32();
    EnvelopeRecord record;
    record.modeWord = reader.readU32();
    record.sustainWord = reader.readU32();
    record.differenceCoded = countWord < 0;
    // The count is widened to 64 bits before abs, so that the most negative stored count still
    // gives a positive value and count x 12 cannot overflow in the size check below.
    const int64_t count = std::abs(static_cast<int64_t>(countWord));
    // The check comes before resize, so a damaged count never makes the vector grow beyond what
    // the remaining bytes could hold.
    if (count * STORED_POINT_BYTES > reader.remainingBytes()) {
        reader.fail("an envelope lists " + std::to_string(count) + " points, but only " +
                    std::to_string(reader.remainingBytes()) +
                    " bytes of the song are left for them (12 bytes per point)");
    }
    record.points.resize(static_cast<size_t>(count));
    for (StoredEnvelopePoint& point : record.points) {
        point.time = reader.readI32();
        point.value = reader.readI32();
        point.flags = reader.readI32();
    }
    setRecord(std::move(record));
}

void EnvelopeUnit::writeExtra(UnitWriter& writer) const {
    const auto count = static_cast<int32_t>(record_.points.size());
    // The sign of the written count carries differenceCoded, so reading the written bytes back
    // gives the same record.
    writer.writeI32(record_.differenceCoded ? -count : count);
    writer.writeU32(record_.modeWord);
    writer.writeU32(record_.sustainWord);
    for (const StoredEnvelopePoint& point : record_.points) {
        writer.writeI32(point.time);
        writer.writeI32(point.value);
        writer.writeI32(point.flags);
    }
}

void EnvelopeUnit::setRecord(EnvelopeRecord record) {
    record_ = std::move(record);
    const uint32_t mode = record_.modeWord;
    points_.clear();
    points_.reserve(record_.points.size());
    float time = 0.0f;
    for (const StoredEnvelopePoint& stored : record_.points) {
        const float t = (mode & EnvelopeRecord::TIMES_IN_THOUSANDTHS)
                            ? thousandths(stored.time)
                            : static_cast<float>(stored.time);
        // With difference coding, each stored time adds to the running total, so stored times 0,
        // 10, 5 become 0, 10, 15. Without it, each time is used as it stands.
        time = record_.differenceCoded ? t + time : t;
        points_.push_back(decodePoint(stored, mode, time));
    }

    envMode_ = static_cast<int32_t>(mode & EnvelopeRecord::MODE_BITS);
    const uint32_t sustain = record_.sustainWord & 0xFFFF;
    // A sustain index or loop start that names no point would make the envelope read outside
    // its points; such an index means no sustain point, and such a loop means no loop.
    sustainIndex_ = sustain < record_.points.size() ? static_cast<int32_t>(sustain) : -1;
    // The upper half is read as a signed 16-bit value, so 0xFFFF there gives -1, which means no
    // loop.
    loopStart_ = static_cast<int16_t>(record_.sustainWord >> 16);
    loops_ = (envMode_ & ENVELOPE_LOOP) && loopStart_ >= 0 && loopStart_ < pointCount();
}

void Envelope::startEnvelope(int noteNumber, int velocityValue, float valueScale, int timeScale) {
    released_ = false;
    finished_ = false;
    remaining_ = 0;
    holdState_ = NOT_HOLDING;
    // Note and velocity are kept as fractions of 127 for publishNote. A time scale of 44100
    // becomes 44.1 steps per time unit.
    note_ = static_cast<float>(noteNumber / 127.0);
    velocity_ = static_cast<float>(velocityValue / 127.0);
    valueScale_ = static_cast<float>(valueScale * static_cast<double>(0.001f));
    timeScale_ = thousandths(timeScale);
    startSegment(0, false);
}

void Envelope::releaseEnvelope(int) {
    const EnvelopeUnit& definition = *definition_;
    // When release is ignored, released_ stays false, so the sustain point keeps holding.
    if (definition.envMode() & ENVELOPE_IGNORE_RELEASE) return;
    released_ = true;
    // If the sustain point has not yet been passed, the envelope glides to it and marks HOLDING.
    // When the glide ends, startSegment sees released_ and changes HOLDING to RELEASED_FROM_HOLD,
    // then continues past the sustain point. A sustain index of -1 never passes this test.
    if (pointIndex_ <= definition.sustainIndex() &&
        (definition.envMode() & ENVELOPE_RELEASE_TO_SUSTAIN)) {
        holdState_ = HOLDING;
        startSegment(definition.sustainIndex(), true);
    } else if (holdState_ == HOLDING) {
        remaining_ = 0;
        startSegment(-1, false);
    }
}

void Envelope::reholdEnvelope() {
    // Only RELEASED_FROM_HOLD gets past this test. After the glide, startSegment finds the sustain
    // point unreleased and NOT_HOLDING, so it holds there again.
    if (holdState_ <= HOLDING) return;
    released_ = false;
    holdState_ = NOT_HOLDING;
    startSegment(definition_->sustainIndex(), true);
}

float Envelope::advanceEnvelope(int n) {
    if (finished_) return output_;
    // Segments that start inside the block move output_; the slope runs from the value the
    // caller last received.
    const float previous = output_;
    double best = 0.0;
    double bestMagnitude = 0.0;
    int left = n;
    while (left > 0) {
        if (remaining_ == 0) {
            startSegment(-1, false);
            if (finished_) return output_;
        }
        const int k = std::min(left, remaining_);
        // Every segment has either a multiplier of 1 (hold, linear, glide) or an increment of 0
        // (the curves). This closed form therefore equals k single steps.
        segmentDelta_ = powF(segmentMultiplier_, k) * segmentDelta_ + segmentIncrement_ * k;
        const double v = segmentBase_ + segmentDelta_;
        // Only the values at segment ends and at the block end are compared. For example, with n =
        // 64, if one segment peaks at 0.9 after 10 steps and the next decays to 0.5, the method
        // returns 0.9 and the slope is (0.9 - previous) / 64.
        if (std::fabs(v) > bestMagnitude) {
            best = v;
            bestMagnitude = std::fabs(v);
        }
        left -= k;
        remaining_ -= k;
    }
    outputSlope_ = static_cast<float>((best - previous) / n);
    output_ = static_cast<float>(best);
    return output_;
}

void Envelope::startSegment(int startIndex, bool glide) {
    publishNote();
    // The routes see this voice's note, pitch and velocity and keep their per-voice state in
    // routeState_. The smoothing of 0 becomes 0.5 in Unit::updateModulation.
    definition_->updateModulation(false, routeState_, 0.0f);
    // A start index of -1 continues from the point the previous segment headed for.
    if (startIndex != -1) pointIndex_ = startIndex;
    if (glide) {
        glideTo(pointIndex_);
        return;
    }

    const EnvelopeUnit& definition = *definition_;
    const std::vector<EnvelopePoint>& points = definition.points();
    const int last = definition.pointCount() - 1;
    // With no points, the envelope stays at 0 and is finished at once.
    if (last < 0) {
        stayAt(0.0f);
        finished_ = true;
        return;
    }
    // A loop whose segments all have zero length would come back to the sustain point within
    // this call; the second time it holds there instead of spinning forever.
    bool loopedBack = false;
    for (;;) {
        if (released_) {
            if (holdState_ == HOLDING) holdState_ = RELEASED_FROM_HOLD;
        } else if (pointIndex_ == definition.sustainIndex()) {
            if (definition.loops() && !loopedBack) {
                pointIndex_ = definition.loopStart();
                loopedBack = true;
            } else if (holdState_ == NOT_HOLDING) {
                stayAt(pointValue(pointIndex_));
                holdState_ = HOLDING;
                // A sustain point that is also the last point both holds and finishes.
                if (pointIndex_ >= last) finished_ = true;
                return;
            }
        }
        if (pointIndex_ >= last) {
            stayAt(pointValue(last));
            finished_ = true;
            return;
        }
        const int i = pointIndex_;
        // The segment length is the time to the next point plus the time offset. For example, 10
        // time units at a time scale of 44.1 give 441 steps.
        const double length =
            (static_cast<double>(points[i + 1].time) - points[i].time) + pointTimeOffset(i);
        const int32_t steps = truncToInt(length * timeScale_);
        remaining_ = steps;
        // A segment of zero or negative steps gets no curve. pointIndex_ still moves on, and the
        // loop tries the next segment in the same call.
        if (steps > 0) {
            setSegment(points[i].shape, pointValue(i), pointValue(i + 1), steps);
            // output_ is set to the segment's start value before its first step is taken.
            output_ = static_cast<float>(segmentBase_ + segmentDelta_);
        }
        pointIndex_ = i + 1;
        if (steps > 0) return;
    }
}

void Envelope::publishNote() {
    ControlBlock& controls = definition_->controls;
    controls.setControl(CONTROL_VOICE_NOTE, note_);
    // 2^((N - 127) / 12): the key's frequency relative to key 127.
    controls.setControl(CONTROL_VOICE_PITCH_RATIO,
                        static_cast<float>(powF(2.0, note_ * static_cast<double>(10.583333f)) *
                                           static_cast<double>(0.000651777256f)));
    controls.setControl(CONTROL_VOICE_VELOCITY, velocity_);
}

void Envelope::glideTo(int index) {
    const float target = pointValue(index);
    segmentBase_ = output_;
    remaining_ = GLIDE_STEPS;
    segmentDelta_ = 0.0;
    segmentMultiplier_ = 1.0;
    // This is a straight line over 128 steps from wherever the output is now. Going from 0.2 to
    // 1.0, for example, adds 0.00625 per step.
    segmentIncrement_ = (static_cast<double>(target) - output_) * (1.0 / GLIDE_STEPS);
}

void Envelope::stayAt(float value) {
    // With the largest count, stepping practically never reaches zero, so no new segment starts on
    // its own.
    remaining_ = FOREVER;
    output_ = value;
    segmentBase_ = value;
    segmentDelta_ = 0.0;
    segmentMultiplier_ = 1.0;
    segmentIncrement_ = 0.0;
}

void Envelope::setSegment(int shape, double y0, double y1, int32_t steps) {
    const double perStep = 1.0 / steps;
    switch (shape) {
        case SHAPE_HOLD:
            segmentBase_ = static_cast<float>(y0);
            segmentDelta_ = 0.0;
            segmentMultiplier_ = 1.0;
            segmentIncrement_ = 0.0;
            break;
        case SHAPE_LINEAR:
            segmentBase_ = static_cast<float>(y0);
            segmentDelta_ = 0.0;
            segmentMultiplier_ = 1.0;
            segmentIncrement_ = (y1 - y0) / steps;
            break;
        case SHAPE_EXPONENTIAL_APPROACH:
            // Delta starts at y0 - y1 and shrinks by 1e-6^(1/steps) each step, so after the
            // segment 1e-6 of the distance is still left.
            segmentBase_ = static_cast<float>(y1);
            segmentDelta_ = y0 - y1;
            segmentMultiplier_ = powF(CURVE_FLOOR, perStep);
            segmentIncrement_ = 0.0;
            break;
        case SHAPE_EXPONENTIAL_RISE:
            segmentBase_ = static_cast<float>(y0);
            // Delta starts at 1e-6 of the distance and grows by 1e6^(1/steps) per step, reaching
            // y1 - y0 after the segment.
            segmentDelta_ = (y1 - y0) * CURVE_FLOOR;
            segmentMultiplier_ = powF(CURVE_CEILING, perStep);
            segmentIncrement_ = 0.0;
            break;
        case SHAPE_CONSTANT_RATIO:
            segmentBase_ = 0.0f;
            // Delta starts at y0 and keeps y0's sign. After the segment its size is |y0| x |y1| /
            // (|y0| + 0.001), close to |y1|, and the added 0.001 avoids dividing by zero when y0
            // is 0.
            segmentDelta_ = y0;
            segmentMultiplier_ =
                powF(std::fabs(y1) / (std::fabs(y0) + static_cast<double>(0.001f)), perStep);
            segmentIncrement_ = 0.0;
            break;
        default:
            break;  // the previous segment's curve continues
    }
}

float Envelope::pointValue(int index) const {
    const EnvelopePoint& point = definition_->points()[static_cast<size_t>(index)];
    double v = point.value;
    if (point.valueOffsetParam >= 0) {
        const double x = v + definition_->params.getInt(point.valueOffsetParam);
        // This clamps x to -1000..1000. For example, 1300 gives 0.5 x (2300 - 300) = 1000, and
        // -1500 gives -1000. Values without an offset parameter are not clamped.
        v = 0.5 * (std::fabs(x + 1000.0) - std::fabs(x - 1000.0));
    }
    return static_cast<float>(v * valueScale_);
}

float Envelope::pointTimeOffset(int index) const {
    const int32_t param = definition_->points()[static_cast<size_t>(index)].timeOffsetParam;
    // A parameter value of 3 lengthens the segment by 30 time units.
    return param >= 0 ? static_cast<float>(definition_->params.getInt(param) * 10.0) : 0.0f;
}

}  // namespace lantern
