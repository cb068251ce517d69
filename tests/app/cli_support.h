/*
 * Test helpers that run the built lantern program and exchange files with it. They write bytes to
 * temporary files and read rendered WAV files back as interleaved stereo floats.
 */
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_path.h"

namespace lantern::test {

// Runs the built lantern program.
inline ProgramRun lantern(const std::vector<std::string>& args) {
    return runProgram(LANTERN_PROGRAM, args);
}

inline std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tempPath(name);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is handed to the program.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The interleaved stereo samples of a WAV file that `lantern render` wrote.
inline std::vector<float> readStereo(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // The failure is recorded without stopping the test. The empty result makes later size
        // checks in the caller fail.
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    // Frames times channels gives the float count, since sf_readf_float counts frames, not
    // samples.
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

}  // namespace lantern::test
