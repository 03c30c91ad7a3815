// Synthesis tables: the matrixing cosines (once per process), the window
// (per handle, whenever the scale changes) and the 16-to-8-bit conversion
// table (per handle, for 8-bit output).
#include <cmath>
#include <new>
#include <numbers>

#include "diag.h"
#include "synth_kernel.h"
#include "tables.h"
#include "tabinit.h"

namespace sonivo {

float synth_cosines_32[16];
float synth_cosines_16[8];
float synth_cosines_8[4];
float synth_cosines_4[2];
float synth_cosines_2[1];

namespace {

// Entries of the float window: 17 rows of 32 (the taps twice over).
constexpr int window_taps = 544;

void fill_cosines(float* table, int size)
{
    // Table for transform size N = 2 * size: 0.5 / cos(pi (2k + 1) / 2N).
    for (int k = 0; k < size; ++k) table[k] = float(0.5 / std::cos(std::numbers::pi * (2 * k + 1) / (4.0 * size)));
}

// G.711 A-law code of a 13-bit signed linear value -4096..4095: segment and
// four mantissa bits of the magnitude, sign bit set for positive values,
// even bits inverted.
unsigned char alaw_encode(int value)
{
    const bool positive = value >= 0;
    const int magnitude = positive ? value : -value - 1;  // 0..4095
    int segment = 0;
    while (segment < 7 && magnitude >= (32 << segment)) ++segment;
    const int mantissa = segment == 0 ? (magnitude >> 1) & 15 : (magnitude >> segment) & 15;
    const int code = (segment << 4) | mantissa;
    return (unsigned char)(code ^ (positive ? 0xD5 : 0x55));
}

// mu-law code of index i (a 16-bit sample >> 3), logarithmic in |i|.
int mulaw_encode(int i)
{
    constexpr double step = 0.062255859375;         // 255 * 8 / 32768
    constexpr double per_log = 22.902783774112294;  // 127 / ln 256
    const int u =
        i >= 0 ? 255 - int(std::log(1.0 + i * step) * per_log) : 127 - int(std::log(1.0 - i * step) * per_log);
    return u == 0 ? 2 : u;
}

// The byte for conv16to8 index i (-4096..4095) in the given encoding;
// encodings without a conversion give 0. Returns the code before it is
// cut to 8 bits, so that the caller can report values out of range.
int encode_8bit(int encoding, int i)
{
    switch (encoding) {
    case SONIVO_ENC_SIGNED_8: return (i >> 5) & 0xff;
    case SONIVO_ENC_UNSIGNED_8: return (i >> 5) + 128;
    case SONIVO_ENC_ULAW_8: return mulaw_encode(i);
    case SONIVO_ENC_ALAW_8: return alaw_encode(i);
    default: return 0;
    }
}

}  // namespace

void synth_init_tables()
{
    fill_cosines(synth_cosines_32, 16);
    fill_cosines(synth_cosines_16, 8);
    fill_cosines(synth_cosines_8, 4);
    fill_cosines(synth_cosines_4, 2);
    fill_cosines(synth_cosines_2, 1);
}

void build_synth_window(SynthState& st, double fallback_scale)
{
    const double scale = st.current_scale >= 0 ? st.current_scale : fallback_scale;
    // The float window is needed only to build the double window from it.
    float w[window_taps] = {};
    // Tap i = m + 32c goes to row m, column c (and again at column c + 16);
    // taps 256..511 mirror 0..256, and the sign flips every 64 taps.
    double v = -0.5 * scale;
    int idx = 0;
    for (int i = 0; i < 512; ++i) {
        const int j = i < 256 ? i : 512 - i;
        if (idx < 528) w[idx] = w[idx + 16] = float(tables::window_coefficients[j] * v);
        if (i % 32 == 31) idx -= 1023;
        if (i % 64 == 63) v = -v;
        idx += 32;
    }
    synth_detail::build_dot_window(w, st.dot_window);
    synth_detail::build_float_window(st.dot_window, st.float_window);
}

void synth_detail::build_float_window(const double* dot, float* fw)
{
    for (int i = 0; i < 32 * 32; ++i) fw[i] = float(dot[i]);
    for (int c = 1; c < 32; c += 2) fw[32 * 16 + c] = 0.0f;
}

void synth_detail::build_dot_window(const float* w, double* dot)
{
    // Output j < 16 reads w[16 - s1 + 32 j + t] with sign (-1)^t, the
    // middle output the even taps of w[528 - s1 + t]; as row j, column
    // 15 - s1 + t, this is w[32 j + 1 + column], and the parity of t is
    // that of the column. Output 16 + m reads -w[527 + s1 - 32 m - t],
    // that is -w[542 - 32 m - column].
    for (int j = 0; j <= 16; ++j)
        for (int c = 0; c < 32; ++c) {
            const int tap = 32 * j + 1 + c;
            const double v = tap < window_taps ? double(w[tap]) : 0.0;
            dot[32 * j + c] = c % 2 ? -v : v;
        }
    for (int m = 1; m < 16; ++m)
        for (int c = 0; c < 32; ++c) dot[32 * (16 + m) + c] = -double(w[542 - 32 * m - c]);
}

int build_conv16to8(SynthState& st, int encoding, const DiagContext* diag, int& err)
{
    if (!st.conv16to8_storage) {
        st.conv16to8_storage.reset(new (std::nothrow) unsigned char[conv16to8_size]);
        if (!st.conv16to8_storage) {
            return diag_fail(diag_context(diag), err, SONIVO_ERR_CONV_TABLE, SV_FILE, __LINE__,
                             "Can't allocate 16 to 8 converter table!\n");
        }
    }
    unsigned char* table = st.conv16to8_storage.get() + conv16to8_offset;
    for (int i = -conv16to8_offset; i < conv16to8_offset; ++i) {
        const int code = encode_8bit(encoding, i);
        if (code < 0 || code > 255) SV_ERROR(diag, "Converror %d %d\n", i, code);
        table[i] = (unsigned char)(code & 0xff);
    }
    st.conv16to8 = table;
    return 0;
}

unsigned char synth_zero_byte(int encoding) { return (unsigned char)(encode_8bit(encoding, 0) & 0xff); }

}  // namespace sonivo
