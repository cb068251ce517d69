#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lantern {

class ByteStream;
class EngineContext;
class Unit;
class UnitTypeTable;

// Reads the unit-tree chunk: for each unit its header, parameters, children, routes, extra data
// and trailer. Songs from outside are untrusted, so every read is checked: a malformed tree
// throws SongFormatError naming the byte offset, and nothing half-built is handed out.
class UnitReader {
  public:
    // Units sit at most this deep: root mixer, channel or bus, program select, instrument or
    // effect, envelope.
    static constexpr int MAX_DEPTH = 5;

    // In reading mode the word that follows the chunk's magic is read here and kept.
    // `baseOffset` is where the stream starts within the song, for error messages.
    UnitReader(ByteStream& stream, const UnitTypeTable& types, int64_t baseOffset = 0);

    uint32_t readU32();
    int32_t readI32() { return static_cast<int32_t>(readU32()); }
    std::string readString();
    std::vector<uint8_t> readBlob();

    // Reads one unit record into `slot` when given, else into the parent's child of the same
    // identity, else into a new unit of the record's type. Returns the unit. A unit created
    // without a parent belongs to the caller.
    Unit* readUnit(Unit* slot, Unit* parent, EngineContext& context);

    // The word skipped at the start of the stream in reading mode.
    uint32_t headerWord() const { return headerWord_; }
    // Position in the song, for messages.
    int64_t offset() const;
    // Bytes left in the stream, so that a record can check a count against them before
    // reserving room for it.
    int64_t remainingBytes() const;
    [[noreturn]] void fail(const std::string& problem) const;
    [[noreturn]] void failAt(int64_t offset, const std::string& problem) const;

  private:
    Unit* readUnitRecord(Unit* slot, Unit* parent, EngineContext& context);
    Unit* findOrCreate(Unit* parent, uint32_t header, EngineContext& context, int64_t at);
    void readParameters(Unit& unit);
    void readRoutes(Unit& unit);

    ByteStream& stream_;
    const UnitTypeTable& types_;
    int64_t baseOffset_;
    uint32_t headerWord_ = 0;
    int depth_ = 0;
};

}  // namespace lantern
