/*
 * Reads pair-kerning adjustments from a font's GPOS table. The constructor walks the table
 * directory to find GPOS, collects the lookups named by any "kern" feature, and records for each
 * one the byte offsets of its pair-adjustment subtables, unwrapping extension subtables. kern then
 * asks each recorded lookup in turn, takes the x advance from the first subtable that covers the
 * pair, and sums across lookups. Every read goes through Reader, so offsets that point past the
 * data read as zero and give no kerning.
 */
#include "lattica/text/kerning.hpp"

#include <algorithm>
#include <bit>

namespace lattica::text {
namespace {

// Big-endian reads that answer 0 beyond the end of the data, so a damaged
// table degrades to "no kerning" instead of reading foreign memory.
struct Reader {
    std::span<const std::uint8_t> data;

    [[nodiscard]] bool has(std::size_t offset, std::size_t size) const {
        // offset is checked first so that data.size() - offset cannot wrap around.
        return offset <= data.size() && size <= data.size() - offset;
    }
    [[nodiscard]] std::uint16_t u16(std::size_t offset) const {
        if (!has(offset, 2)) return 0;
        return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
    }
    [[nodiscard]] std::int16_t i16(std::size_t offset) const {
        return static_cast<std::int16_t>(u16(offset));
    }
    [[nodiscard]] std::uint32_t u32(std::size_t offset) const {
        // Built from two u16 reads, so a value cut off by the end of the data has its missing half
        // read as zero.
        return (std::uint32_t{u16(offset)} << 16) | u16(offset + 2);
    }
};

constexpr std::uint32_t tag(const char (&t)[5]) {
    // Packs four characters big-endian, the way sfnt tags are stored, so tag("GPOS") compares
    // directly with a u32 read.
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// These are GPOS lookup types: 2 for pair adjustment and 9 for extension. X_ADVANCE is the
// value-format bit for the x advance field.
constexpr std::uint16_t PAIR_ADJUSTMENT = 2;
constexpr std::uint16_t EXTENSION = 9;
constexpr std::uint16_t X_ADVANCE = 0x0004;
// Bits 0x0001 and 0x0002 (x and y placement) precede the x advance.
constexpr std::uint16_t BEFORE_X_ADVANCE = 0x0003;

std::size_t value_record_size(std::uint16_t format) {
    // Each set bit in the low byte adds one 2-byte field; the high byte is masked off. Example:
    // format 0x0005 gives 4 bytes.
    return 2 * static_cast<std::size_t>(std::popcount(static_cast<unsigned>(format & 0x00ff)));
}

// Index of `glyph` in a coverage table, or -1.
int coverage_index(const Reader& r, std::size_t at, std::uint16_t glyph) {
    // Format 1 is a sorted array of glyph ids. Format 2 is a sorted list of 6-byte ranges: start,
    // end and the coverage index of start.
    const std::uint16_t format = r.u16(at);
    const std::uint16_t count = r.u16(at + 2);
    if (format == 1) {
        int lo = 0;
        // A count of 0 makes hi -1, so the search loop never runs.
        int hi = count - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const std::uint16_t g = r.u16(at + 4 + 2 * std::size_t(mid));
            if (g == glyph) return mid;
            if (g < glyph) lo = mid + 1; else hi = mid - 1;
        }
    } else if (format == 2) {
        int lo = 0;
        int hi = count - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const std::size_t rec = at + 4 + 6 * std::size_t(mid);
            const std::uint16_t start = r.u16(rec);
            const std::uint16_t end = r.u16(rec + 2);
            if (glyph < start) hi = mid - 1;
            else if (glyph > end) lo = mid + 1;
            else return r.u16(rec + 4) + (glyph - start);
        }
    }
    return -1;
}

std::uint16_t class_of(const Reader& r, std::size_t at, std::uint16_t glyph) {
    const std::uint16_t format = r.u16(at);
    // Format 1 is a start glyph, a count and an array of classes. Format 2 is ranges of start, end
    // and class. Any glyph not listed falls into class 0.
    if (format == 1) {
        const std::uint16_t start = r.u16(at + 2);
        const std::uint16_t count = r.u16(at + 4);
        if (glyph >= start && glyph - start < count) return r.u16(at + 6 + 2 * std::size_t(glyph - start));
    } else if (format == 2) {
        const std::uint16_t count = r.u16(at + 2);
        int lo = 0;
        int hi = count - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const std::size_t rec = at + 4 + 6 * std::size_t(mid);
            if (glyph < r.u16(rec)) hi = mid - 1;
            else if (glyph > r.u16(rec + 2)) lo = mid + 1;
            else return r.u16(rec + 4);
        }
    }
    return 0;
}

std::int32_t x_advance(const Reader& r, std::size_t record, std::uint16_t format) {
    if (!(format & X_ADVANCE)) return 0;
    // The x advance follows whichever placement fields are present. Example: format 0x0005 has x
    // placement (2 bytes), so the x advance is read at record + 2.
    return r.i16(record + value_record_size(format & BEFORE_X_ADVANCE));
}

// The adjustment of one pair subtable, or nothing when it does not cover the pair.
bool subtable_kern(const Reader& r, std::size_t at, std::uint16_t left, std::uint16_t right,
                   std::int32_t& out) {
    // The PairPos header holds format, coverage offset and the two value formats. Format 1
    // continues with the pair-set count at 8 and pair-set offsets from 10.
    const std::uint16_t format = r.u16(at);
    const int covered = coverage_index(r, at + r.u16(at + 2), left);
    if (covered < 0) return false;
    const std::uint16_t format1 = r.u16(at + 4);
    const std::uint16_t format2 = r.u16(at + 6);
    const std::size_t size1 = value_record_size(format1);
    const std::size_t size2 = value_record_size(format2);
    if (format == 1) {
        // A coverage index with no matching pair set counts as not covered.
        if (covered >= r.u16(at + 8)) return false;
        const std::size_t set = at + r.u16(at + 10 + 2 * std::size_t(covered));
        // Each PairValueRecord is the second glyph id followed by both value records. Example:
        // formats 0x0004 and 0 give a stride of 4 bytes.
        const std::size_t stride = 2 + size1 + size2;
        int lo = 0;
        int hi = r.u16(set) - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const std::size_t rec = set + 2 + stride * std::size_t(mid);
            const std::uint16_t g = r.u16(rec);
            if (g == right) {
                // Only the first glyph's x advance is used; the second value record is skipped.
                out = x_advance(r, rec + 2, format1);
                return true;
            }
            if (g < right) lo = mid + 1; else hi = mid - 1;
        }
        return false;
    }
    if (format == 2) {
        // In format 2, the class definitions are at offsets 8 and 10, the class counts at 12 and
        // 14, and the class matrix starts at 16.
        const std::uint16_t class1 = class_of(r, at + r.u16(at + 8), left);
        const std::uint16_t class2 = class_of(r, at + r.u16(at + 10), right);
        const std::uint16_t count1 = r.u16(at + 12);
        const std::uint16_t count2 = r.u16(at + 14);
        if (class1 >= count1 || class2 >= count2) return false;
        // Example: with count2 5 and record sizes 2 + 0, class1 1 and class2 3 sit at at + 16 + (5
        // + 3) * 2 = at + 32.
        const std::size_t rec = at + 16 + (std::size_t(class1) * count2 + class2) * (size1 + size2);
        out = x_advance(r, rec, format1);
        // A covered left glyph always counts as a match here, even at a zero value, so kern stops
        // looking at this lookup's later subtables.
        return true;
    }
    return false;
}

} // namespace

PairKerning::PairKerning(std::span<const std::uint8_t> font) : font_(font) {
    const Reader r{font};
    // numTables is at byte 4. The 16-byte table records from byte 12 hold tag, checksum, offset
    // and length.
    const std::uint16_t tables = r.u16(4);
    std::size_t gpos = 0;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t rec = 12 + 16 * i;
        if (r.u32(rec) == tag("GPOS")) {
            gpos = r.u32(rec + 8);
            break;
        }
    }
    // Without GPOS, or without room for its header, lookups_ stays empty and kern always answers
    // 0.
    if (gpos == 0 || !r.has(gpos, 10)) return;
    // The feature-list and lookup-list offsets at 6 and 8 are relative to the start of GPOS.
    const std::size_t features = gpos + r.u16(gpos + 6);
    const std::size_t lookup_list = gpos + r.u16(gpos + 8);
    const std::uint16_t lookup_count = r.u16(lookup_list);

    // Lookups named by the "kern" features, each once, in lookup-list order
    // (the order in which shaping applies them).
    std::vector<std::uint16_t> chosen;
    const std::uint16_t feature_count = r.u16(features);
    for (std::size_t f = 0; f < feature_count; ++f) {
        // Each FeatureRecord is a 4-byte tag plus a 2-byte offset from the feature list.
        const std::size_t rec = features + 2 + 6 * f;
        if (r.u32(rec) != tag("kern")) continue;
        const std::size_t feature = features + r.u16(rec + 4);
        // A feature table starts with a params offset, then the lookup-index count, then the
        // indices.
        const std::uint16_t n = r.u16(feature + 2);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint16_t index = r.u16(feature + 4 + 2 * k);
            // Indices that name no lookup in the list are dropped.
            if (index < lookup_count) chosen.push_back(index);
        }
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

    for (const std::uint16_t index : chosen) {
        const std::size_t lookup = lookup_list + r.u16(lookup_list + 2 + 2 * std::size_t(index));
        const std::uint16_t type = r.u16(lookup);
        // A lookup table holds its type, flags, subtable count at 4 and subtable offsets from 6.
        const std::uint16_t count = r.u16(lookup + 4);
        Lookup out;
        for (std::size_t s = 0; s < count; ++s) {
            std::size_t sub = lookup + r.u16(lookup + 6 + 2 * s);
            std::uint16_t sub_type = type;
            if (type == EXTENSION) {
                sub_type = r.u16(sub + 2);
                // An extension subtable holds the real lookup type at 2 and a 32-bit offset at 4,
                // relative to the extension subtable itself.
                sub += r.u32(sub + 4);
            }
            // 16 bytes is the largest header subtable_kern reads at fixed offsets. Offsets must
            // also fit the uint32_t storage.
            if (sub_type == PAIR_ADJUSTMENT && r.has(sub, 16) && sub <= UINT32_MAX)
                out.subtables.push_back(static_cast<std::uint32_t>(sub));
        }
        // Lookups with no pair-adjustment subtable are not kept.
        if (!out.subtables.empty()) lookups_.push_back(std::move(out));
    }
}

std::int32_t PairKerning::kern(std::uint16_t left, std::uint16_t right) const {
    const Reader r{font_};
    std::int32_t total = 0;
    // Within one lookup only the first subtable that covers the pair counts; results from
    // different lookups add up.
    for (const Lookup& lookup : lookups_) {
        for (const std::uint32_t sub : lookup.subtables) {
            std::int32_t value = 0;
            if (subtable_kern(r, sub, left, right, value)) {
                total += value;
                break;
            }
        }
    }
    return total;
}

} // namespace lattica::text
