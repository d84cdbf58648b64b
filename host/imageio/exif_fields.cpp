/*
 * Reads a handful of tags from the first directory of a TIFF structure and builds a small
 * structure holding the same tags. Reading accepts both byte orders and treats the input as
 * unreliable: offsets and lengths are compared with the size before they are followed, and an
 * entry that does not fit is passed over. Writing is little-endian, with a header, one directory
 * and then the values too long for their entries. Resolutions are converted between the file's
 * units and pixels per millimetre on the way.
 */
#include "host/imageio/exif_fields.h"

#include <cmath>
#include <vector>

namespace vitrelle::host {

namespace {

constexpr uint16_t kMake = 0x010F, kModel = 0x0110, kOrientation = 0x0112, kXResolution = 0x011A,
                   kYResolution = 0x011B, kResolutionUnit = 0x0128;

// Get does no bounds check, so callers must make sure that at + bytes lies within size.
struct Reader {
    const uint8_t *data;
    size_t size;
    bool little;
    uint32_t Get(size_t at, int bytes) const {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            // Bytes are taken from the most significant down in either order. Little-endian 2A 00
            // is read as 00, then 2A, giving 42.
            const uint8_t b = data[at + size_t(little ? bytes - 1 - i : i)];
            value = value << 8 | b;
        }
        return value;
    }
};

// The type sizes of TIFF 6.0's field types 1 to 12.
size_t TypeSize(uint32_t type) {
    static const size_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    // Size 0 for an unknown type makes the entry's length 0, and the reader then skips it.
    return type < 13 ? kSizes[type] : 0;
}

}  // namespace

ExifFields ReadExifFields(const uint8_t *data, size_t size) {
    ExifFields fields;
    // Eight bytes are the whole header; having them also keeps size - 2 below from wrapping round.
    if (data == nullptr || size < 8) return fields;
    const bool little = data[0] == 'I' && data[1] == 'I';
    if (!little && !(data[0] == 'M' && data[1] == 'M')) return fields;
    const Reader r{data, size, little};
    if (r.Get(2, 2) != 42) return fields;
    const size_t ifd = r.Get(4, 4);
    if (ifd > size - 2) return fields;
    const size_t count = r.Get(ifd, 2);
    std::optional<double> x, y;
    uint32_t unit = 2;  // inches unless said
    // The count comes from the file and may exceed what is there, so the loop also ends at the
    // last entry that fits whole.
    for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= size; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint32_t tag = r.Get(entry, 2), type = r.Get(entry + 2, 2), n = r.Get(entry + 4, 4);
        const size_t bytes = TypeSize(type) * size_t(n);
        // Values of up to four bytes sit in the entry itself; for longer ones that field holds
        // their offset.
        const size_t at = bytes <= 4 ? entry + 8 : r.Get(entry + 8, 4);
        // Testing at > size first keeps size - at from wrapping round. Past this line the value's
        // bytes can be read without further checks.
        if (bytes == 0 || at > size || bytes > size - at) continue;
        const auto text = [&] {
            std::string s(reinterpret_cast<const char *>(data + at), bytes);
            while (!s.empty() && s.back() == '\0') s.pop_back();
            return s;
        };
        const auto rational = [&]() -> std::optional<double> {
            if (type != 5) return std::nullopt;
            const uint32_t num = r.Get(at, 4), den = r.Get(at + 4, 4);
            // A zero on either side gives no usable resolution, and a zero denominator could not
            // be divided by.
            if (den == 0 || num == 0) return std::nullopt;
            return double(num) / double(den);
        };
        // Writers use either SHORT or LONG for these tags; other types yield 0, which is no valid
        // orientation or unit.
        const auto shortValue = [&]() { return type == 3 ? r.Get(at, 2) : type == 4 ? r.Get(at, 4) : 0; };
        switch (tag) {
            case kMake:
                if (type == 2) fields.make = text();
                break;
            case kModel:
                if (type == 2) fields.model = text();
                break;
            case kOrientation:
                if (const uint32_t o = shortValue(); o >= 1 && o <= 8) fields.orientation = uint16_t(o);
                break;
            case kXResolution:
                x = rational();
                break;
            case kYResolution:
                y = rational();
                break;
            case kResolutionUnit:
                unit = shortValue();
                break;
            default:
                fields.others = true;
                break;
        }
    }
    // Both axes and a real unit are needed: 2 is inches, 3 centimetres. 300 per inch becomes about
    // 11.81 per millimetre, 100 per centimetre becomes 10.
    if (x && y && (unit == 2 || unit == 3)) {
        const double perMillimetre = unit == 2 ? 1 / 25.4 : 1 / 10.0;
        fields.resolution = std::make_pair(*x * perMillimetre, *y * perMillimetre);
    }
    return fields;
}

std::string MakeExif(const ExifFields &fields) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::string value;  // the value's bytes, little-endian
    };
    // Lowest byte first, so word(42, 2) gives 2A 00.
    const auto word = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
        return s;
    };
    std::vector<Entry> entries;
    const auto ascii = [&](uint16_t tag, const std::string &text) {
        std::string value = text;
        value.push_back('\0');
        entries.push_back({tag, 2, uint32_t(value.size()), value});
    };
    // Entries are added in ascending tag order, which TIFF requires of a directory; a new field
    // has to go in at its place.
    if (fields.make) ascii(kMake, *fields.make);
    if (fields.model) ascii(kModel, *fields.model);
    if (fields.orientation) entries.push_back({kOrientation, 3, 1, word(*fields.orientation, 2)});
    if (fields.resolution) {
        // Dots per inch to a hundredth.
        const auto rational = [&](double perMillimetre) {
            // 300 dots per inch is stored as 30000 over 100.
            return word(uint32_t(std::lround(perMillimetre * 25.4 * 100)), 4) + word(100, 4);
        };
        entries.push_back({kXResolution, 5, 1, rational(fields.resolution->first)});
        entries.push_back({kYResolution, 5, 1, rational(fields.resolution->second)});
        entries.push_back({kResolutionUnit, 3, 1, word(2, 2)});
    }
    if (entries.empty()) return {};
    std::string out = "II" + word(42, 2) + word(8, 4);
    // Header, entry count, entries and the next-directory offset come first, so longer values
    // start here: at 26 with one entry, at 38 with two.
    const size_t tableEnd = 8 + 2 + 12 * entries.size() + 4;
    std::string extra;
    out += word(uint32_t(entries.size()), 2);
    for (const Entry &e : entries) {
        out += word(e.tag, 2) + word(e.type, 2) + word(e.count, 4);
        if (e.value.size() <= 4) {
            // Short values are padded to fill the four-byte field, which keeps every entry at 12
            // bytes.
            out += e.value + std::string(4 - e.value.size(), '\0');
        } else {
            out += word(uint32_t(tableEnd + extra.size()), 4);
            extra += e.value;
            // TIFF wants values at even offsets. A five-byte text at 26 is padded to six, so the
            // next value starts at 32.
            if (extra.size() % 2 != 0) extra.push_back('\0');
        }
    }
    // A next-directory offset of zero marks this directory as the last.
    out += word(0, 4);
    return out + extra;
}

}  // namespace vitrelle::host
