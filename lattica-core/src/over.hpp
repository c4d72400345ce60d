#pragma once
// SourceOver of a premultiplied colour through an 8-bit mask, the four
// channels of a pixel at once in 16-bit lanes. Each product a × b / 255 is
// rounded as the rasteriser's compositing rounds it, ((t >> 8) + t) >> 8 with
// t = a·b + 128, which stays below 65,536 in a lane.
#include <cstdint>

#include <emmintrin.h>

namespace lattica::core::detail {

// The source's share of each channel and what is kept of the pixel under it,
// for one pixel (the low four lanes) and repeated for a second (the high four).
struct Source {
    __m128i source = _mm_setzero_si128();
    __m128i keep = _mm_set1_epi16(255);

    Source(std::uint32_t colour, std::uint32_t m) : Source(widen(colour), m) {}
    // `colour` widened to the low four lanes; a mask of 0 leaves every pixel
    // as it is.
    Source(__m128i colour, std::uint32_t m) {
        const __m128i s = times(colour, _mm_set1_epi16(short(m)));
        source = _mm_unpacklo_epi64(s, s);
        const __m128i alpha = _mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3));
        keep = _mm_sub_epi16(_mm_set1_epi16(255), _mm_unpacklo_epi64(alpha, alpha));
    }
    static __m128i widen(std::uint32_t pixel) {
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), _mm_setzero_si128());
    }
    // Each lane times the other's / 255, rounded.
    static __m128i times(__m128i lanes, __m128i by) {
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(lanes, by), _mm_set1_epi16(0x80));
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    }
    // No channel overflows: each premultiplied channel is at most the alpha,
    // so source plus kept pixel stays within 255.
    [[nodiscard]] std::uint32_t over(std::uint32_t under) const {
        const __m128i sum = _mm_add_epi16(times(widen(under), keep), source);
        return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, _mm_setzero_si128())));
    }
    // The two pixels from `at` on.
    void over_two(std::uint32_t* at) const {
        const __m128i under = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                                                _mm_setzero_si128());
        const __m128i sum = _mm_add_epi16(times(under, keep), source);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(sum, _mm_setzero_si128()));
    }
};

} // namespace lattica::core::detail
