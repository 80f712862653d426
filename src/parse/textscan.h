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

} // namespace lyrobin
