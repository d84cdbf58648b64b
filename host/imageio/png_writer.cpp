#include "host/imageio/png_writer.h"

#include <libdeflate.h>
#include <tbb/enumerable_thread_specific.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vitrelle::host {

namespace {

void PutWord(std::vector<uint8_t> *out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

uint32_t ChunkCrc(const char type[4], const uint8_t *data, size_t size) {
    return libdeflate_crc32(libdeflate_crc32(0, type, 4), data, size);
}

// One chunk: length, type, data, CRC.
std::vector<uint8_t> Chunk(const char type[4], const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 12);
    PutWord(&out, uint32_t(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutWord(&out, ChunkCrc(type, data.data(), data.size()));
    return out;
}

std::vector<uint8_t> Bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Compressed(const std::string &data) {
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef *>(data.data()), uLong(data.size()), 9);
    out.resize(size);
    return out;
}

// PNG keywords: 1 to 79 printable Latin-1 characters, no leading, trailing or double spaces.
bool ValidKeyword(const std::string &key) {
    if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if ((c < 32 || (c > 126 && c < 161)) || (c == ' ' && key[i + 1] == ' ')) return false;
    }
    return true;
}

bool Ascii(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

bool ValidUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + size_t(k)]) >> 6) != 2) return false;
        }
        i += size_t(extra) + 1;
    }
    return true;
}

// The chunks before the image data.
std::vector<uint8_t> Header(const ImageRows &rows, const ImageInfo &info) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kSignature, kSignature + 8);
    auto add = [&out](const char type[4], const std::vector<uint8_t> &data) {
        const std::vector<uint8_t> chunk = Chunk(type, data);
        out.insert(out.end(), chunk.begin(), chunk.end());
    };
    std::vector<uint8_t> ihdr;
    PutWord(&ihdr, uint32_t(rows.width));
    PutWord(&ihdr, uint32_t(rows.height));
    static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};  // grey, grey and alpha, RGB, RGBA
    ihdr.insert(ihdr.end(), {8, kColourType[rows.channels], 0, 0, 0});
    add("IHDR", ihdr);
    if (info.chromaticities) {
        std::vector<uint8_t> data;
        for (uint32_t value : *info.chromaticities) PutWord(&data, value);
        add("cHRM", data);
    }
    if (info.gamma) {
        std::vector<uint8_t> data;
        PutWord(&data, *info.gamma);
        add("gAMA", data);
    }
    // A profile and an sRGB chunk may not both be present; the profile says more.
    if (!info.icc.empty()) {
        std::vector<uint8_t> data = Bytes("ICC profile");
        data.insert(data.end(), {0, 0});
        const std::vector<uint8_t> profile = Compressed(info.icc);
        data.insert(data.end(), profile.begin(), profile.end());
        add("iCCP", data);
    } else if (info.srgbIntent) {
        add("sRGB", {*info.srgbIntent});
    }
    if (info.background) {
        std::vector<uint8_t> data;
        const int colours = rows.channels <= 2 ? 1 : 3;
        for (int c = 0; c < colours; ++c) data.insert(data.end(), {0, (*info.background)[size_t(c)]});
        add("bKGD", data);
    }
    if (info.time.size() == 7) add("tIME", Bytes(info.time));
    if (info.resolution) {
        std::vector<uint8_t> data;
        const auto perMetre = [](double perMillimetre) {
            return uint32_t(std::clamp(std::lround(perMillimetre * 1000.0), 1L, 0x7fffffffL));
        };
        PutWord(&data, perMetre(info.resolution->first));
        PutWord(&data, perMetre(info.resolution->second));
        data.push_back(1);
        add("pHYs", data);
    }
    if (!info.exif.empty()) add("eXIf", Bytes(info.exif));
    for (const auto &[key, text] : info.texts) {
        if (!ValidKeyword(key)) continue;
        std::vector<uint8_t> data = Bytes(key);
        data.push_back(0);
        if (Ascii(text) || !ValidUtf8(text)) {
            data.insert(data.end(), text.begin(), text.end());
            add("tEXt", data);
        } else {
            data.insert(data.end(), {0, 0, 0, 0});  // uncompressed, no language, no translated key
            data.insert(data.end(), text.begin(), text.end());
            add("iTXt", data);
        }
    }
    if (!info.xmp.empty()) {
        std::vector<uint8_t> data = Bytes("XML:com.adobe.xmp");
        data.insert(data.end(), {0, 0, 0, 0, 0});
        data.insert(data.end(), info.xmp.begin(), info.xmp.end());
        add("iTXt", data);
    }
    return out;
}

// The Paeth predictor without branches: p - a is b - c, p - b is a - c, p - c is a + b - 2c.
inline uint8_t Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

inline unsigned Magnitude(uint8_t residual) {
    return unsigned(std::abs(int(int8_t(residual))));
}

// Residuals of filters 1 to 4 (Sub, Up, Average, Paeth) for bytes from..end of the row, with each
// filter's sum of magnitudes; filter 0's residual is the row itself.
void ResidualsScalar(const uint8_t *row, const uint8_t *above, size_t from, size_t end, size_t step,
                     uint8_t *const residual[5], uint64_t cost[5]) {
    for (size_t i = from; i < end; ++i) {
        const int x = row[i], b = above[i];
        const int a = i >= step ? row[i - step] : 0, c = i >= step ? above[i - step] : 0;
        residual[1][i] = uint8_t(x - a);
        residual[2][i] = uint8_t(x - b);
        residual[3][i] = uint8_t(x - ((a + b) >> 1));
        residual[4][i] = uint8_t(x - Paeth(a, b, c));
        cost[0] += Magnitude(uint8_t(x));
        for (int f = 1; f < 5; ++f) cost[f] += Magnitude(residual[f][i]);
    }
}

#if defined(__SSE2__)
// The same, eight bytes at a time in 16-bit lanes, from byte step on; returns where it stopped.
size_t ResidualsSse2(const uint8_t *row, const uint8_t *above, size_t size, size_t step,
                     uint8_t *const residual[5], uint64_t cost[5]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[5] = {zero, zero, zero, zero, zero};
    const auto load = [zero](const uint8_t *p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
    };
    const auto abs16 = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    // The residuals' magnitudes as signed bytes, |r| = min(r, -r) unsigned, summed by psadbw.
    const auto add = [zero](__m128i *sum, __m128i bytes) {
        const __m128i magnitude = _mm_min_epu8(bytes, _mm_sub_epi8(zero, bytes));
        *sum = _mm_add_epi64(*sum, _mm_sad_epu8(_mm_unpacklo_epi64(magnitude, zero), zero));
    };
    const auto store = [](uint8_t *p, __m128i words) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(words, words));
    };
    size_t i = step;
    for (; i + 8 <= size; i += 8) {
        const __m128i x = load(row + i), a = load(row + i - step);
        const __m128i b = load(above + i), c = load(above + i - step);
        const __m128i mask = _mm_set1_epi16(0xFF);
        const __m128i sub = _mm_and_si128(_mm_sub_epi16(x, a), mask);
        const __m128i up = _mm_and_si128(_mm_sub_epi16(x, b), mask);
        const __m128i average = _mm_and_si128(_mm_sub_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), mask);
        const __m128i pa = abs16(_mm_sub_epi16(b, c)), pb = abs16(_mm_sub_epi16(a, c));
        const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
        const __m128i predicted = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
        const __m128i paeth = _mm_and_si128(_mm_sub_epi16(x, predicted), mask);
        const __m128i words[5] = {x, sub, up, average, paeth};
        for (int f = 0; f < 5; ++f) {
            const __m128i bytes = _mm_packus_epi16(words[f], words[f]);
            if (f > 0) store(residual[f] + i, words[f]);
            add(&sums[f], bytes);
        }
    }
    for (int f = 0; f < 5; ++f) {
        cost[f] +=
            uint64_t(_mm_cvtsi128_si32(sums[f])) + uint64_t(_mm_cvtsi128_si32(_mm_srli_si128(sums[f], 8)));
    }
    return i;
}
#endif

// The filter that makes the row's bytes smallest as signed values (libpng's heuristic, over all
// five filters), written as the filter byte and the row; scratch holds four rows.
void FilterRow(const uint8_t *row, const uint8_t *above, size_t size, int bpp, int level, uint8_t *scratch,
               uint8_t *out) {
    out[0] = 0;
    if (level == 0) {
        std::memcpy(out + 1, row, size);
        return;
    }
    const size_t step = size_t(bpp);
    uint8_t *const residual[5] = {nullptr, scratch, scratch + size, scratch + 2 * size, scratch + 3 * size};
    uint64_t cost[5] = {0, 0, 0, 0, 0};
    const size_t first = std::min(step, size);
    ResidualsScalar(row, above, 0, first, step, residual, cost);
    size_t done = first;
#if defined(__SSE2__)
    done = ResidualsSse2(row, above, size, step, residual, cost);
#endif
    ResidualsScalar(row, above, done, size, step, residual, cost);
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (cost[f] < cost[best]) best = f;
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, best == 0 ? row : residual[best], size);
}

// What each thread keeps between strips: a compressor for the level, an inflater that finds where
// the compressed strip's blocks end, and the buffers.
struct StripWorker {
    libdeflate_compressor *compressor = nullptr;
    int level = -1;
    z_stream inflater{};
    bool inflaterReady = false;
    z_stream literals{};  // zlib's Huffman coding alone
    bool literalsReady = false;
    std::vector<uint8_t> pixels, filtered, residuals, scratch;
    std::vector<uint32_t> seen;
    StripWorker() = default;
    StripWorker(const StripWorker &) = delete;
    StripWorker &operator=(const StripWorker &) = delete;
    ~StripWorker() {
        if (compressor != nullptr) libdeflate_free_compressor(compressor);
        if (inflaterReady) inflateEnd(&inflater);
        if (literalsReady) deflateEnd(&literals);
    }
    libdeflate_compressor *Compressor(int wanted) {
        if (compressor != nullptr && level == wanted) return compressor;
        if (compressor != nullptr) libdeflate_free_compressor(compressor);
        compressor = libdeflate_alloc_compressor(wanted);
        level = wanted;
        return compressor;
    }
};

// A complete raw deflate stream made one that goes on: its last block's final bit cleared and an
// empty stored block after it, so the stream ends on a byte boundary and the next strip's blocks
// follow. zlib's inflater, stopping at each block, tells where the last block starts and how many
// bits of the stream's last byte are unused.
bool ContinueStream(StripWorker &worker, uint8_t *data, size_t size, std::vector<uint8_t> *chunk) {
    z_stream &z = worker.inflater;
    if (!worker.inflaterReady) {
        if (inflateInit2(&z, -15) != Z_OK) return false;
        worker.inflaterReady = true;
    } else if (inflateReset(&z) != Z_OK) {
        return false;
    }
    worker.scratch.resize(size_t(1) << 16);
    size_t lastByte = 0;  // where the last block's header starts: bit lastBit of data[lastByte]
    int lastBit = 0;
    int unused = -1;  // the unused bits of the last byte, known at the end of the last block
    z.next_in = data;
    z.avail_in = uInt(size);
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = worker.scratch.data();
        z.avail_out = uInt(worker.scratch.size());
        result = inflate(&z, Z_BLOCK);
        if (result != Z_OK || (z.data_type & 128) == 0) continue;
        if ((z.data_type & 64) != 0) {
            unused = z.data_type & 7;
            continue;
        }
        // Between blocks: the next block's header starts after the unused bits.
        const int bits = z.data_type & 7;
        const size_t at = size_t(z.next_in - data) - (bits != 0 ? 1 : 0);
        const int bit = bits != 0 ? 8 - bits : 0;
        if (at < size && (data[at] >> bit & 1) != 0) {
            lastByte = at;
            lastBit = bit;
        }
    }
    if (result != Z_STREAM_END || z.avail_in != 0 || unused < 0) return false;
    data[lastByte] = uint8_t(data[lastByte] & ~(1u << lastBit));
    // The stored block's three header bits, zero, go in the unused bits when they fit.
    if (unused < 3) chunk->push_back(0);
    chunk->insert(chunk->end(), {0, 0, 0xFF, 0xFF});
    return true;
}

// Whether matches can pay on the strip: the share of its bytes that start a run of 8 seen within
// deflate's window, by a hash of each 8 bytes to where they were last seen (a table small enough
// for the first-level cache: it forgets most of the window, but repeated content repeats often).
// Filtered photographs with grain have almost no such runs, and there matching only costs time
// and, short matches being dear, a little size.
bool Repeats(const uint8_t *data, size_t size, std::vector<uint32_t> *seen) {
    constexpr int kBits = 12;
    constexpr size_t kWindow = 32768, kRun = 8;
    seen->assign(size_t(1) << kBits, 0);
    const size_t enough = size / 256 + 1;
    size_t covered = 0;
    for (size_t i = 0; i + kRun <= size && covered < enough; ++i) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, data + i, kRun);
        uint32_t &slot = (*seen)[size_t((bytes * 0x9E3779B97F4A7C15u) >> (64 - kBits))];
        const size_t before = slot;  // its position plus one; 0 for none
        slot = uint32_t(i + 1);
        if (before != 0 && i + 1 - before <= kWindow && std::memcmp(data + before - 1, data + i, kRun) == 0) {
            covered += kRun;
            i += kRun - 1;
        }
    }
    return covered >= enough;
}

// The strip as Huffman-coded literals by zlib, ending on a byte boundary unless it is the last.
bool DeflateLiterals(StripWorker &worker, const std::vector<uint8_t> &filtered, bool last, size_t used,
                     std::vector<uint8_t> *chunk) {
    z_stream &z = worker.literals;
    if (!worker.literalsReady) {
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK) return false;
        worker.literalsReady = true;
    } else if (deflateReset(&z) != Z_OK) {
        return false;
    }
    chunk->resize(used + deflateBound(&z, uLong(filtered.size())) + 16);
    z.next_in = const_cast<uint8_t *>(filtered.data());
    z.avail_in = uInt(filtered.size());
    int result = Z_OK;
    do {
        if (chunk->size() - used < 64) chunk->resize(chunk->size() * 2);
        z.next_out = chunk->data() + used;
        z.avail_out = uInt(std::min<size_t>(chunk->size() - used, 1u << 30));
        const uInt before = z.avail_out;
        result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        used += before - z.avail_out;
        if (result == Z_STREAM_ERROR) return false;
    } while (last ? result != Z_STREAM_END : (z.avail_in != 0 || z.avail_out == 0));
    chunk->resize(used);
    return true;
}

struct Strip {
    int32_t first = 0;
    int32_t count = 0;
    bool last = false;
    std::vector<uint8_t> chunk;  // a whole IDAT chunk
    uint32_t adler = 1;
    size_t filteredSize = 0;
    bool failed = false;
};

// Fills, filters and deflates one strip. Every strip but the last ends on a byte boundary in a
// block that is not the final one, so the strips follow each other as one deflate stream.
void EncodeStrip(const ImageRows &rows, int level, StripWorker &worker, Strip *strip) {
    const size_t rowSize = size_t(rows.width) * size_t(rows.channels);
    const bool hasAbove = strip->first > 0;
    std::vector<uint8_t> &pixels = worker.pixels;
    pixels.resize((size_t(strip->count) + 1) * rowSize);
    if (hasAbove) {
        rows.fill(strip->first - 1, strip->count + 1, pixels.data());
    } else {
        std::memset(pixels.data(), 0, rowSize);  // the row above the first, all zero
        rows.fill(0, strip->count, pixels.data() + rowSize);
    }
    std::vector<uint8_t> &filtered = worker.filtered;
    filtered.resize(size_t(strip->count) * (rowSize + 1));
    worker.residuals.resize(4 * rowSize);
    for (int32_t r = 0; r < strip->count; ++r) {
        const uint8_t *row = pixels.data() + size_t(r + 1) * rowSize;
        FilterRow(row, row - rowSize, rowSize, rows.channels, level, worker.residuals.data(),
                  filtered.data() + size_t(r) * (rowSize + 1));
    }
    strip->filteredSize = filtered.size();
    strip->adler = libdeflate_adler32(1, filtered.data(), filtered.size());

    std::vector<uint8_t> &chunk = strip->chunk;
    const size_t header = strip->first == 0 ? 2 : 0;
    const size_t start = 8 + header;
    if (level > 0 && !Repeats(filtered.data(), filtered.size(), &worker.seen)) {
        if (!DeflateLiterals(worker, filtered, strip->last, start, &chunk)) {
            strip->failed = true;
            return;
        }
    } else {
        libdeflate_compressor *compressor = worker.Compressor(level);
        if (compressor == nullptr) {
            strip->failed = true;
            return;
        }
        chunk.resize(start + libdeflate_deflate_compress_bound(compressor, filtered.size()));
        const size_t compressed = libdeflate_deflate_compress(compressor, filtered.data(), filtered.size(),
                                                              chunk.data() + start, chunk.size() - start);
        if (compressed == 0) {
            strip->failed = true;
            return;
        }
        chunk.resize(start + compressed);
        if (!strip->last && !ContinueStream(worker, chunk.data() + start, compressed, &chunk)) {
            strip->failed = true;
            return;
        }
    }
    if (header != 0) {
        // CMF: deflate with a 32 KB window; FLG: the level class, then the check bits.
        const uint8_t cmf = 0x78;
        const uint8_t levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        uint8_t flg = uint8_t(levelClass << 6);
        flg = uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
        chunk[8] = cmf;
        chunk[9] = flg;
    }
    if (strip->last) chunk.resize(chunk.size() + 4);  // room for the Adler-32, written once every strip is in
}

void FinishChunk(std::vector<uint8_t> *chunk) {
    const size_t dataSize = chunk->size() - 8;
    for (int i = 0; i < 4; ++i) (*chunk)[size_t(i)] = uint8_t(dataSize >> (24 - 8 * i));
    std::memcpy(chunk->data() + 4, "IDAT", 4);
    const uint32_t crc = ChunkCrc("IDAT", chunk->data() + 8, dataSize);
    for (int i = 0; i < 4; ++i) chunk->push_back(uint8_t(crc >> (24 - 8 * i)));
}

}  // namespace

bool EncodePngRows(const ImageRows &rows, const ImageInfo &info, const PngWriteSettings &settings,
                   const ByteSink &sink, std::string *error) {
    if (rows.width <= 0 || rows.height <= 0 || rows.channels < 1 || rows.channels > 4 || settings.level < 0 ||
        settings.level > 9) {
        *error = "cannot encode a PNG of " + std::to_string(rows.width) + " x " + std::to_string(rows.height);
        return false;
    }
    const std::vector<uint8_t> header = Header(rows, info);
    if (!sink(header.data(), header.size(), error)) return false;

    const size_t rowSize = size_t(rows.width) * size_t(rows.channels) + 1;
    int32_t perStrip = 0;
    if (settings.strips > 0) {
        perStrip = int32_t((int64_t(rows.height) + settings.strips - 1) / settings.strips);
    } else {
        perStrip = int32_t(std::clamp<size_t>((size_t(1) << 18) / rowSize, 1, size_t(rows.height)));
    }
    const int32_t stripCount = (rows.height + perStrip - 1) / perStrip;

    tbb::enumerable_thread_specific<StripWorker> workers;
    uint32_t adler = 1;
    const bool ok = EncodeStripsInOrder<Strip>(
        stripCount,
        [&](int32_t index, Strip &strip) {
            strip.first = index * perStrip;
            strip.count = std::min(perStrip, rows.height - strip.first);
            strip.last = index == stripCount - 1;
            EncodeStrip(rows, settings.level, workers.local(), &strip);
        },
        [&](Strip &strip) {
            if (strip.failed) {
                *error = "the compressor failed";
                return false;
            }
            adler = strip.first == 0
                        ? strip.adler
                        : uint32_t(adler32_combine(adler, strip.adler, z_off_t(strip.filteredSize)));
            if (strip.last) {
                const size_t at = strip.chunk.size() - 4;
                for (int i = 0; i < 4; ++i) strip.chunk[at + size_t(i)] = uint8_t(adler >> (24 - 8 * i));
            }
            FinishChunk(&strip.chunk);
            return sink(strip.chunk.data(), strip.chunk.size(), error);
        });
    if (!ok) return false;
    static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return sink(kEnd, sizeof(kEnd), error);
}

}  // namespace vitrelle::host
