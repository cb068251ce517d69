/*
 * Parses unit records from a byte stream into a unit tree, recursing for children up to a fixed
 * depth. A record is header, parameter values, child records, routes, the type's extra data and
 * trailer, and whatever differs from the model goes into the unit's stored record for the writer.
 * Counts are checked against the stream and routes against their unit, and a failure throws
 * SongFormatError with a byte offset.
 */
#include "engine/unit_reader.h"

#include <cstdio>
#include <memory>

#include "engine/byte_stream.h"
#include "engine/song_format_error.h"
#include "engine/unit.h"
#include "engine/unit_type_table.h"

namespace lantern {

namespace {

// Source codes from ROUTE_STEPPED_RANDOM to ROUTE_SMOOTHER inclusive name generators rather than
// control values.
bool isGeneratorKind(int32_t source) {
    return source >= ROUTE_STEPPED_RANDOM && source <= ROUTE_SMOOTHER;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

UnitReader::UnitReader(ByteStream& stream, const UnitTypeTable& types, int64_t baseOffset)
    : stream_(stream), types_(types), baseOffset_(baseOffset) {
    if (stream_.mode == STREAM_READ_MODE) headerWord_ = readU32();
}

int64_t UnitReader::offset() const {
    return baseOffset_ + stream_.tell();
}

int64_t UnitReader::remainingBytes() const {
    return static_cast<int64_t>(stream_.size()) - stream_.tell();
}

void UnitReader::fail(const std::string& problem) const {
    failAt(offset(), problem);
}

void UnitReader::failAt(int64_t at, const std::string& problem) const {
    throw SongFormatError(at, problem);
}

uint32_t UnitReader::readU32() {
    const int64_t at = offset();
    uint8_t bytes[4];
    if (stream_.read(bytes, 4) != 4) failAt(at, "the unit tree ends in the middle of a record");
    // Little-endian: bytes 01 02 03 04 give 0x04030201; the top byte is widened to unsigned first
    // so shifting it by 24 never lands in an int's sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string UnitReader::readString() {
    std::string text;
    char c;
    while (stream_.read(&c, 1) == 1 && c != 0)
        text.push_back(c);
    return text;
}

std::vector<uint8_t> UnitReader::readBlob() {
    const uint32_t n = readU32();
    // The length is checked against the bytes left before the vector is allocated, so a huge
    // stored count fails without reserving memory.
    if (static_cast<int64_t>(n) > static_cast<int64_t>(stream_.size()) - stream_.tell()) {
        fail("a data block of " + std::to_string(n) + " bytes runs past the end of the song");
    }
    std::vector<uint8_t> blob(n);
    if (stream_.read(blob.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n)) {
        fail("the unit tree ends in the middle of a data block");
    }
    return blob;
}

Unit* UnitReader::readUnit(Unit* slot, Unit* parent, EngineContext& context) {
    // The check comes before the increment, so nesting reaches MAX_DEPTH levels: the fifth call
    // enters with depth 4, and a sixth with depth 5 fails.
    if (depth_ >= MAX_DEPTH) fail("units are nested deeper than a song allows");
    ++depth_;
    Unit* unit = readUnitRecord(slot, parent, context);
    --depth_;
    return unit;
}

Unit* UnitReader::readUnitRecord(Unit* slot, Unit* parent, EngineContext& context) {
    // Taken before the header so that an unknown type is reported at the start of its record.
    const int64_t at = offset();
    const uint32_t header = readU32();
    Unit* unit = slot != nullptr ? slot : findOrCreate(parent, header, context, at);
    // A new unit without a parent is the caller's only once the whole record has been read.
    std::unique_ptr<Unit> ownedRoot(unit->parent() == nullptr && slot == nullptr ? unit : nullptr);

    // The low 24 bits are the instance id; findOrCreate takes the type from bits 24 to 30, so a
    // header 0x0C000005 gives type 12, instance 5.
    unit->instanceId = static_cast<int32_t>(header & 0xFFFFFF);
    readParameters(*unit);

    const uint32_t children = readU32();
    for (uint32_t i = 0; i < children; ++i) {
        Unit* child = readUnit(nullptr, unit, context);
        // Marking in read order lets the writer emit the children in that order; constructor-made
        // children with no record are left out.
        child->markRecorded();
    }
    readRoutes(*unit);
    unit->readExtra(*this);
    const uint32_t trailer = readU32();
    // Both are stored only when they differ, so an ordinary record leaves the optionals empty and
    // the writer derives them from the identity.
    if (trailer != header) unit->stored.trailer = trailer;
    if (header != unit->identity()) unit->stored.header = header;
    ownedRoot.release();
    return unit;
}

Unit* UnitReader::findOrCreate(Unit* parent, uint32_t header, EngineContext& context, int64_t at) {
    if (parent != nullptr) {
        // A child the parent's constructor already made is filled in place instead of being
        // duplicated.
        if (Unit* existing = parent->findChild(header)) return existing;
    }
    const int32_t type = static_cast<int32_t>((header >> 24) & 0x7F);
    const UnitTypeRow* row = types_.find(type);
    if (row == nullptr)
        failAt(at, "unknown unit type " + std::to_string(type) + " in header " + hex(header));
    if (row->factory == nullptr) {
        failAt(at, "unit type " + std::to_string(type) + " is not supported by this program");
    }
    return row->factory(context, parent);
}

void UnitReader::readParameters(Unit& unit) {
    const uint32_t n = readU32();
    const uint32_t count = static_cast<uint32_t>(unit.params.count());
    // Recording n, even below the type's count, makes the writer emit exactly n values: with n = 3
    // and 5 parameters, indices 3 and 4 keep their current values and are not written.
    unit.stored.paramCount = static_cast<int32_t>(n);
    unit.stored.surplusParams.clear();
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t value = readI32();
        // Values beyond the type's parameters come from newer songs; they are kept only so
        // that the record can be written back unchanged.
        if (i < count) {
            unit.params.loadValue(static_cast<int>(i), value);
        } else {
            unit.stored.surplusParams.push_back(value);
        }
    }
}

void UnitReader::readRoutes(Unit& unit) {
    const uint32_t n = readU32();
    // Written as a subtraction so that a huge n cannot overflow a sum with the routes already
    // present.
    if (n > static_cast<uint32_t>(ControlBlock::MAX_ROUTES) - unit.controls.routes.size()) {
        fail("a unit has " + std::to_string(n) + " modulation routes; at most " +
             std::to_string(ControlBlock::MAX_ROUTES) + " are allowed");
    }
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t at = offset();
        ModRoute route;
        int32_t* fields[] = {&route.source,   &route.amount,     &route.target,      &route.bias,
                             &route.keepGain, &route.signalGain, &route.productGain, &route.shape,
                             &route.rangeMin, &route.rangeMax};
        for (int32_t* field : fields)
            *field = readI32();

        const ControlBlock& controls = unit.controls;
        const bool generator = isGeneratorKind(route.source);
        if (!generator && !controls.isValidControlIndex(route.source)) {
            failAt(at, "modulation route source " + std::to_string(route.source) +
                           " is neither a control value of its unit nor a generator");
        }
        if (route.source != ROUTE_PUBLISH && !controls.isValidControlIndex(route.amount)) {
            failAt(at, "modulation route amount " + std::to_string(route.amount) +
                           " is not a control value of its unit");
        }
        if (route.target >= unit.params.count()) {
            failAt(at, "modulation route target " + std::to_string(route.target) +
                           " is beyond the unit's " + std::to_string(unit.params.count()) +
                           " parameters");
        }
        unit.controls.routes.push_back(route);
    }
}

}  // namespace lantern
