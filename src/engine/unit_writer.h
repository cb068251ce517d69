#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lantern {

class Unit;

// Writes a unit tree in the form UnitReader reads. A tree that was loaded is written back
// byte for byte: records come in the order they were read, with the parameter counts,
// surplus values and trailers they were stored with.
class UnitWriter {
  public:
    void writeU32(uint32_t value);
    void writeI32(int32_t value) { writeU32(static_cast<uint32_t>(value)); }
    void writeBytes(const void* data, size_t count);
    void writeString(const std::string& text);
    void writeBlob(const std::vector<uint8_t>& blob);

    // One unit record with its recorded children.
    void writeUnit(const Unit& unit);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// The whole chunk: magic "SPAT", the word readers skip, the root's record.
std::vector<uint8_t> writeUnitTreeChunk(const Unit& root, uint32_t headerWord);

}  // namespace lantern
