#include "engine/wavetable_spectra.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <string_view>

namespace lantern {
namespace {

// Rows of the harmonic amplitude table: harmonic k's amplitude in 1/255, harmonics 0..127.
constexpr int ROW_HARMONICS = 128;
using HarmonicRow = std::array<uint8_t, ROW_HARMONICS>;

constexpr uint8_t toByte(double amplitude) {
    const double scaled = amplitude * 255.0 + 0.5;
    return scaled >= 255.0 ? 255 : static_cast<uint8_t>(scaled);
}

constexpr double squareRoot(double x) {
    double r = x > 1.0 ? x : 1.0;
    for (int i = 0; i < 64; ++i)
        r = 0.5 * (r + x / r);
    return r;
}

// k^(halfPowers / 2): slopes of -3 dB per octave for each half power.
constexpr double halfPower(double k, int halfPowers) {
    double result = halfPowers % 2 == 0 ? 1.0 : squareRoot(k);
    for (int i = 0; i < halfPowers / 2; ++i)
        result *= k;
    return result;
}

// Saturating sum of two designs, for spectra made of a body and an added shimmer.
constexpr HarmonicRow operator+(const HarmonicRow& a, const HarmonicRow& b) {
    HarmonicRow sum{};
    for (int k = 0; k < ROW_HARMONICS; ++k)
        sum[k] = static_cast<uint8_t>(a[k] + b[k] > 255 ? 255 : a[k] + b[k]);
    return sum;
}

struct Partial {
    int harmonic;
    int level;  // 1/255
};

// A hand-placed set of partials.
constexpr HarmonicRow partials(std::initializer_list<Partial> list) {
    HarmonicRow row{};
    for (const Partial& p : list)
        row[p.harmonic] = static_cast<uint8_t>(p.level);
    return row;
}

// A drawbar organ registration, written as organists do: nine digits 0..8 for the 16', 5 1/3',
// 8', 4', 2 2/3', 2', 1 3/5', 1 1/3' and 1' drawbars. The 16' drawbar is the table's
// fundamental, so a registration without it sounds an octave higher. Each notch is 3 dB.
constexpr HarmonicRow drawbars(std::string_view registration) {
    constexpr int footage[9] = {1, 3, 2, 4, 6, 8, 10, 12, 16};
    constexpr uint8_t notch[9] = {0, 23, 32, 45, 64, 90, 128, 180, 255};
    HarmonicRow row{};
    for (int bar = 0; bar < 9; ++bar)
        row[footage[bar]] = notch[registration[bar] - '0'];
    return row;
}

// Harmonics first, first + step, ... up to last, falling as 1/k^(halfPowers/2) from `level` at
// the first; multiples of `skip` are left out (a comb, as a plucking or pickup position makes).
struct Series {
    int first;
    int last;
    int step;
    int halfPowers;
    int skip = 0;
    int level = 255;
};

constexpr HarmonicRow series(const Series& s) {
    HarmonicRow row{};
    const double top = halfPower(s.first, s.halfPowers);
    for (int k = s.first; k <= s.last; k += s.step) {
        if (s.skip != 0 && k % s.skip == 0) continue;
        row[k] = toByte(s.level / 255.0 * top / halfPower(k, s.halfPowers));
    }
    return row;
}

// A buzzing source (1/k) shaped by resonances, as a vocal tract or an instrument body shapes
// it. Centres and half-widths are in harmonics of the fundamental; the loudest harmonic gets
// full level.
struct Formant {
    double harmonic;
    double width;
    double gain;
};

constexpr HarmonicRow formants(std::initializer_list<Formant> list, int last = ROW_HARMONICS - 1) {
    double amplitude[ROW_HARMONICS] = {};
    double loudest = 0.0;
    for (int k = 1; k <= last; ++k) {
        double shape = 0.0;
        for (const Formant& f : list) {
            const double x = (k - f.harmonic) / f.width;
            shape += f.gain / (1.0 + x * x);
        }
        amplitude[k] = shape / k;
        if (amplitude[k] > loudest) loudest = amplitude[k];
    }
    HarmonicRow row{};
    for (int k = 1; k <= last; ++k)
        row[k] = toByte(amplitude[k] / loudest);
    return row;
}

struct WaveformDesign {
    const char* name;
    HarmonicRow harmonics;  // the table row; empty for the formula waveforms
};

// Every waveform with its name. Row 8 and row 13 are the two rows the stored songs were made
// with; keep them as they are.
constexpr WaveformDesign WAVEFORMS[WAVEFORM_COUNT] = {
    // Formulas.
    {"sawtooth", {}},
    {"square", {}},
    {"triangle", {}},
    {"pulse train", {}},
    {"sine", {}},
    {"scattered", {}},
    // Soft keys, tines and plucks.
    {"flute", partials({{1, 255}, {2, 40}, {3, 28}, {4, 10}, {5, 6}})},
    {"recorder", partials({{1, 255}, {2, 20}, {3, 70}, {5, 18}, {7, 6}})},
    {"mellow tine", partials({{1, 196}, {2, 64}, {3, 30}, {8, 14}, {10, 19}, {11, 12}, {14, 11}})},
    {"bright tine",
     partials({{1, 255}, {2, 50}, {3, 14}, {6, 28}, {7, 80}, {8, 44}, {9, 16}, {14, 8}})},
    {"electric piano bark", series({.first = 1, .last = 16, .step = 1, .halfPowers = 3})},
    {"clavinet", series({.first = 1, .last = 48, .step = 1, .halfPowers = 2, .skip = 4})},
    {"harpsichord", series({.first = 1, .last = 64, .step = 1, .halfPowers = 1, .skip = 8})},
    // Organs: drawbar registrations and pipe stops.
    {"nasard organ", partials({{1, 144}, {6, 134}, {8, 24}, {12, 15}})},
    {"organ 888000000", drawbars("888000000")},
    {"organ 888888888", drawbars("888888888")},
    {"organ 868000000", drawbars("868000000")},
    {"organ 800000888", drawbars("800000888")},
    {"organ 688600000", drawbars("688600000")},
    {"organ 006876540", drawbars("006876540")},
    {"organ 808808008", drawbars("808808008")},
    {"pipe principal", partials({{1, 255}, {2, 150}, {3, 60}, {4, 70}, {5, 25}, {6, 30}, {8, 18}})},
    {"reed stop", formants({{1.0, 0.5, 0.5}, {5.0, 2.0, 1.0}, {11.0, 3.0, 0.5}}, 40)},
    // Hollow and odd spectra, woodwinds.
    {"hollow square", series({.first = 1, .last = 15, .step = 2, .halfPowers = 2})},
    {"soft square", series({.first = 1, .last = 63, .step = 2, .halfPowers = 3})},
    {"clarinet", partials({{1, 255},
                           {2, 12},
                           {3, 200},
                           {4, 10},
                           {5, 130},
                           {6, 8},
                           {7, 70},
                           {9, 45},
                           {11, 30},
                           {13, 18},
                           {15, 10}})},
    {"hollow pipe", partials({{1, 255}, {3, 100}, {5, 36}, {7, 12}})},
    {"stepped saw", series({.first = 1, .last = 127, .step = 1, .halfPowers = 2, .skip = 3})},
    {"nasal comb", series({.first = 1, .last = 127, .step = 1, .halfPowers = 2, .skip = 5})},
    {"bright odd", series({.first = 1, .last = 127, .step = 2, .halfPowers = 1})},
    {"oboe",
     partials(
         {{1, 120}, {2, 255}, {3, 230}, {4, 150}, {5, 90}, {6, 60}, {7, 30}, {8, 20}, {9, 12}})},
    // Vowels: formants of a low voice (fundamental near 110 Hz) and a high voice (near 220 Hz).
    {"vowel ah", formants({{6.6, 1.2, 1.0}, {9.9, 1.2, 0.7}, {22.2, 1.8, 0.25}, {32.0, 2.0, 0.1}})},
    {"vowel eh", formants({{4.8, 1.0, 1.0}, {16.7, 1.5, 0.5}, {22.5, 1.8, 0.35}})},
    {"vowel ee", formants({{2.5, 0.8, 1.0}, {20.8, 1.5, 0.35}, {27.4, 1.8, 0.3}})},
    {"vowel oh", formants({{5.2, 1.0, 1.0}, {7.6, 1.2, 0.7}, {21.9, 1.8, 0.1}})},
    {"vowel oo", formants({{2.7, 0.8, 1.0}, {7.9, 1.2, 0.4}, {20.4, 1.8, 0.06}})},
    {"vowel ae", formants({{6.0, 1.2, 1.0}, {15.6, 1.5, 0.6}, {21.9, 1.8, 0.3}})},
    {"high voice ah", formants({{3.9, 0.7, 1.0}, {5.5, 0.8, 0.7}, {12.8, 1.2, 0.25}})},
    {"high voice oo", formants({{1.7, 0.6, 1.0}, {4.3, 0.8, 0.4}, {12.1, 1.2, 0.08}})},
    {"nasal voice", formants({{3.0, 1.0, 1.0}, {12.0, 1.5, 0.6}, {25.0, 2.0, 0.3}})},
    {"wah peak", formants({{1.0, 0.5, 0.3}, {8.0, 0.8, 1.0}})},
    // Bells, mallets and metal.
    {"church bell", partials({{2, 130},
                              {4, 255},
                              {5, 150},
                              {6, 90},
                              {8, 200},
                              {10, 80},
                              {11, 40},
                              {13, 30},
                              {16, 50},
                              {20, 24},
                              {27, 12}})},
    {"glockenspiel", partials({{4, 255}, {11, 140}, {22, 70}, {36, 30}})},
    {"vibraphone", partials({{1, 255}, {4, 60}, {10, 30}})},
    {"marimba", partials({{1, 255}, {4, 110}, {9, 30}, {10, 20}})},
    {"xylophone", partials({{1, 255}, {3, 140}, {6, 70}, {10, 25}})},
    {"steel drum", partials({{1, 255}, {2, 190}, {3, 70}, {4, 130}, {6, 45}, {9, 22}})},
    {"metal primes", partials({{1, 200},
                               {7, 255},
                               {11, 190},
                               {13, 160},
                               {17, 120},
                               {19, 100},
                               {23, 80},
                               {29, 56},
                               {31, 44},
                               {37, 30}})},
    {"gong cluster", partials({{1, 170},
                               {9, 110},
                               {10, 200},
                               {11, 160},
                               {13, 140},
                               {16, 105},
                               {19, 90},
                               {21, 70},
                               {24, 50},
                               {29, 30}})},
    {"glass partials", partials({{1, 255}, {5, 90}, {9, 70}, {13, 50}, {17, 30}, {21, 16}})},
    // Pads.
    {"soft pad", series({.first = 1, .last = 24, .step = 1, .halfPowers = 4})},
    {"warm pad", series({.first = 1, .last = 48, .step = 1, .halfPowers = 3})},
    {"string ensemble", formants({{4.0, 2.0, 0.6}, {9.0, 3.0, 1.0}, {25.0, 8.0, 0.5}})},
    {"bright pad", series({.first = 1, .last = 96, .step = 1, .halfPowers = 1})},
    {"airy pad", partials({{1, 255}, {2, 70}, {3, 20}}) +
                     series({.first = 16, .last = 40, .step = 1, .halfPowers = 1, .level = 16})},
    {"octave shimmer",
     partials({{1, 255}, {2, 180}, {4, 130}, {8, 90}, {16, 64}, {32, 45}, {64, 32}})},
    {"fifths pad",
     partials({{1, 255}, {2, 160}, {3, 120}, {4, 90}, {6, 70}, {8, 50}, {12, 35}, {16, 25}})},
    // Basses.
    {"sub bass", partials({{1, 255}, {2, 36}, {3, 10}})},
    {"round bass", partials({{1, 255}, {2, 120}, {3, 50}, {4, 20}, {5, 8}})},
    {"fat bass", series({.first = 1, .last = 12, .step = 1, .halfPowers = 2})},
    {"hollow bass", partials({{1, 255}, {3, 85}, {5, 34}, {7, 14}, {9, 6}})},
    {"growl bass", formants({{1.0, 0.6, 1.0}, {6.0, 1.2, 0.9}, {11.0, 1.5, 0.5}}, 32)},
    {"punch bass", partials({{1, 255}, {2, 210}, {3, 120}, {4, 70}, {5, 40}, {6, 22}, {7, 12}})},
    // Formulas over the whole ladder.
    {"trapezoid", {}},
    {"octave saw", {}},
    {"bright buzz", {}},
    {"soft saw", {}},
    {"resonant saw", {}},
    {"brassy saw", {}},
};

constexpr int FIRST_TABLE_ROW = 6;
constexpr int LAST_TABLE_ROW = 62;

constexpr bool rowsOnlyWhereTheTableHasThem() {
    for (int w = 0; w < WAVEFORM_COUNT; ++w) {
        bool empty = true;
        for (uint8_t b : WAVEFORMS[w].harmonics)
            empty = empty && b == 0;
        if (empty == (w >= FIRST_TABLE_ROW && w <= LAST_TABLE_ROW)) return false;
    }
    return true;
}
static_assert(rowsOnlyWhereTheTableHasThem());

double sawtooth(int k) {
    return k == 0 ? 0.0 : -0.5 / k;
}

// A resonance over a sawtooth, centred on harmonic `centre` with half-width `width`.
double resonance(int k, double centre, double width, double gain) {
    const double x = (k - centre) / width;
    return 1.0 + gain / (1.0 + x * x);
}

double formulaAmplitude(int w, int k) {
    using std::numbers::pi;
    switch (w) {
        case WAVEFORM_SAWTOOTH:
            return sawtooth(k);
        case WAVEFORM_SQUARE:
            return k % 2 == 1 ? 1.0 / k : 0.0;
        case WAVEFORM_TRIANGLE:
            // sin(k pi/2) is exactly 0, 1 or -1; computing it would leave rounding dust on the
            // even harmonics.
            return k % 2 == 0 ? 0.0 : (k % 4 == 1 ? 1.0 : -1.0) * 0.810569406 / (double(k) * k);
        case WAVEFORM_PULSE_TRAIN:
            return 0.318309873;
        case WAVEFORM_SINE:
            return k == 1 ? 1.0 : 0.0;
        case WAVEFORM_SCATTERED:
            return std::sin(double(k) * (k - 1));
        case 63:  // trapezoid: a triangle clipped at an eighth of the cycle
            return k % 2 == 0 ? 0.0 : std::sin(k * pi / 8.0) / (double(k) * k);
        case 64:  // octave saw: a sawtooth with one an octave up at half level
            return sawtooth(k) * (k % 2 == 0 ? 2.0 : 1.0);
        case 65:  // bright buzz
            return k == 0 ? 0.0 : 1.0 / std::sqrt(double(k));
        case 66:  // soft saw: a sawtooth through a gentle low-pass
            return sawtooth(k) / (1.0 + (k / 12.0) * (k / 12.0));
        case 67:  // resonant saw: a sawtooth through a resonant low-pass, frozen mid-sweep
            return sawtooth(k) * resonance(k, 10.0, 1.5, 6.0) / (1.0 + (k / 14.0) * (k / 14.0));
        case 68:  // brassy saw: two broad formants over a sawtooth
            return sawtooth(k) * (resonance(k, 12.0, 4.0, 3.0) + resonance(k, 28.0, 6.0, 2.0));
        default:
            return 0.0;
    }
}

}  // namespace

double harmonicAmplitude(int waveform, int k) {
    if (waveform < 0 || waveform >= WAVEFORM_COUNT || k < 0) return 0.0;
    if (waveform < FIRST_TABLE_ROW || waveform > LAST_TABLE_ROW)
        return formulaAmplitude(waveform, k);
    if (k >= ROW_HARMONICS) return 0.0;
    // The table's unit, 1/255, as the float it has always been.
    return WAVEFORMS[waveform].harmonics[k] * double(0.00392156886f);
}

const char* waveformName(int waveform) {
    if (waveform < 0 || waveform >= WAVEFORM_COUNT) return "";
    return WAVEFORMS[waveform].name;
}

}  // namespace lantern
