/*
 * Tests the runtime's low-level helpers: aligned zeroed memory, scalar math whose integer
 * conversion saturates, byte operations, the float mode that flushes denormals, and the bounded
 * command queue, used both on one thread and between two.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "runtime/byte_ops.h"
#include "runtime/command_queue.h"
#include "runtime/float_mode.h"
#include "runtime/memory.h"
#include "runtime/scalar_math.h"

namespace lantern {
namespace {

TEST(Memory, BlocksAreZeroFilledAndAligned) {
    // Zero bytes and sizes that are not a multiple of 16 must still give a non-null, 16-aligned,
    // zeroed block.
    for (size_t bytes : {0u, 1u, 15u, 16u, 1000u}) {
        auto* p = static_cast<uint8_t*>(allocAligned(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << bytes;
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_EQ(p[i], 0) << bytes;
        freeAligned(p);
    }
    freeAligned(nullptr);
}

TEST(Memory, AlignedArrayOwnsZeroedStorage) {
    AlignedArray<float> a(7);
    EXPECT_EQ(a.size(), 7u);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], 0.0f);
    // The move hands the storage over and leaves the source with a null pointer.
    AlignedArray<float> b = std::move(a);
    EXPECT_EQ(b.size(), 7u);
    EXPECT_EQ(a.data(), nullptr);
}

TEST(ScalarMath, TruncToIntTruncatesAndSaturatesToIndefinite) {
    struct Case {
        double in;
        int32_t out;
    } cases[] = {
        {2.7, 2},
        {-2.7, -2},
        {-0.4 + 0.5, 0},
        {-0.7 + 0.5, 0},  // rounds half up only for x >= -0.5
        {2147483647.9, 2147483647},
        {-2147483648.9, std::numeric_limits<int32_t>::min()},
        {2147483648.0, std::numeric_limits<int32_t>::min()},
        {-2147483649.0, std::numeric_limits<int32_t>::min()},
        {1e30, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::min()},
    };
    // Truncation is toward zero. Anything past the int32 range, NaN or infinity gives INT32_MIN;
    // -2147483648.9 also gives INT32_MIN, because it truncates into range.
    for (const Case& c : cases)
        EXPECT_EQ(truncToInt(c.in), c.out) << c.in;
}

TEST(ScalarMath, PowerAndExponentialHelpers) {
    EXPECT_EQ(powF(0.0, 0.0), 1.0);
    EXPECT_EQ(powF(0.0, 3.0), 0.0);
    EXPECT_EQ(powF(2.0, 0.0), 1.0);
    // A negative base with a fractional exponent has no real result.
    EXPECT_TRUE(std::isnan(powF(-2.0, 0.5)));
    EXPECT_NEAR(powF(2.0, 10.0), 1024.0, 1e-9);
    // The per-sample factor that takes a value to 0.001 of itself in one second.
    const double factor = powF(0.001, 1.0 / 44100.0);
    // Raising the factor back to the 44100th power returns 0.001.
    EXPECT_NEAR(std::pow(factor, 44100.0), 0.001, 1e-9);
    EXPECT_NEAR(expF(1.0), std::exp(1.0), 1e-12);
    EXPECT_NEAR(expF(-3.5), std::exp(-3.5), 1e-12);
    EXPECT_EQ(atanhF(0.0), 0.0);
    EXPECT_NEAR(atanhF(0.5), 0.549306, 1e-6);
    EXPECT_NEAR(fmodF(7.5, 2.0), 1.5, 1e-12);
    // The remainder keeps the sign of the dividend, as std::fmod does.
    EXPECT_NEAR(fmodF(-7.5, 2.0), -1.5, 1e-12);
}

TEST(ByteOps, FillAndCopy) {
    uint8_t a[8] = {}, b[8];
    byteFill(a, 0xAB, 5);
    EXPECT_EQ(a[4], 0xAB);
    // Only the five bytes counted are filled.
    EXPECT_EQ(a[5], 0);
    byteCopy(b, a, 8);
    EXPECT_EQ(0, std::memcmp(a, b, 8));
}

TEST(FloatMode, FlushesDenormals) {
    // Runs on a thread of its own because the floating-point environment is per thread, which
    // keeps the mode off the test's main thread.
    std::thread([] {
        setFloatMode();
        volatile float tiny = std::numeric_limits<float>::min();
        // min() is the smallest normal float; a quarter of it is denormal and must be flushed to
        // zero.
        volatile float half = tiny / 4.0f;  // would be a denormal
        EXPECT_EQ(half, 0.0f);
    }).join();
}

TEST(CommandQueue, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
    CommandQueue<int, 4> queue;
    int out = 0;
    EXPECT_FALSE(queue.pop(out));
    int next = 0;
    int expected = 0;
    // Each round fills the queue to capacity and takes three out, so ten entries pass through four
    // slots: round one holds 0 to 3, round two 3 to 6, round three 6 to 9.
    for (int round = 0; round < 3; ++round) {
        while (queue.push(next))
            ++next;
        EXPECT_EQ(next - expected, 4);  // full at its capacity, the refused entry not kept
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(queue.pop(out));
            EXPECT_EQ(out, expected++);
        }
    }
}

// Under the thread sanitizer this shows that the slots change hands without a race.
TEST(CommandQueue, HandsEveryEntryOverInOrderBetweenTwoThreads) {
    // Twenty thousand entries through eight slots make the queue wrap and run full and empty many
    // times.
    constexpr int COUNT = 20000;
    CommandQueue<int, 8> queue;
    std::thread producer([&] {
        for (int i = 0; i < COUNT; ++i)
            while (!queue.push(i))
                std::this_thread::yield();
    });
    int expected = 0;
    while (expected < COUNT) {
        int out = -1;
        if (!queue.pop(out)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(out, expected);
        ++expected;
    }
    producer.join();
}

}  // namespace
}  // namespace lantern
