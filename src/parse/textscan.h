#pragma once

#include <QChar>
#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lyrobin {

// The position of the first `unit` in data[from, size), or -1. Inline and vectorised:
// scrapers call it hundreds of thousands of times per page, where a library call's own
// overhead would cost more than the search.
inline qsizetype findUnit(const QChar *data, qsizetype from, qsizetype size, char16_t unit)
{
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    for (; at + 8 <= size; at += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, wanted));
        if (mask)
            return at + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    for (; at < size; ++at) {
        if (data[at].unicode() == unit)
            return at;
    }
    return -1;
}

// Calls `visit(position)` for every `unit` in data[0, size), in order; `visit` returns
// false to stop. One pass of wide loads with a bit per unit, so closely spaced hits cost
// no restart of the search.
template <typename Visit>
inline void forEachUnit(const QChar *data, qsizetype size, char16_t unit, Visit visit)
{
    qsizetype at = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    for (; at + 16 <= size; at += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + 8));
        // Each comparison gives 0 or -1 per unit; packing keeps that as one byte per unit.
        const __m128i hits = _mm_packs_epi16(_mm_cmpeq_epi16(low, wanted), _mm_cmpeq_epi16(high, wanted));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask; mask &= mask - 1) {
            if (!visit(at + __builtin_ctz(mask)))
                return;
        }
    }
#endif
    for (; at < size; ++at) {
        if (data[at].unicode() == unit && !visit(at))
            return;
    }
}

} // namespace lyrobin
