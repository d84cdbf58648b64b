#include "host/imageio/jpeg_writer.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <tbb/parallel_for.h>

#include "host/imageio/image_rows.h"
#include "host/imageio/jpeg_errors.h"

// libjpeg's own optimal-table maker (jchuff.h, not in its public header).
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL *htbl, long freq[]);

namespace vitrelle::host {

namespace {

// A strip as libjpeg wrote it: the markers before the scan, the scan header, the entropy-coded data.
struct Strip {
    int32_t first = 0;
    int32_t count = 0;
    std::vector<uint8_t> header;  // SOI to the last marker before SOS (the first strip only)
    std::vector<uint8_t> scan;    // the SOS marker segment
    std::vector<uint8_t> data;    // up to, not including, EOI
    std::string error;
};

constexpr const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL, 29 bytes

// Huffman tables for every strip: DC 0 and 1, then AC 0 and 1 (luma, chroma), made for the image.
struct HuffmanTables {
    JHUFF_TBL table[4];
    bool present[4] = {false, false, false, false};
};

// How often each table's symbols came up over the strips, estimated from the code lengths of each
// strip's own optimal tables (a symbol of a code n bits long came up about 2^-n of the time).
struct SymbolCounts {
    long count[4][257] = {};
};

void CountFromTables(const uint8_t *header, size_t size, long weight, SymbolCounts *counts) {
    for (size_t at = 2; at + 4 <= size;) {
        const size_t length = size_t(header[at + 2]) << 8 | header[at + 3];
        if (header[at + 1] == 0xC4) {
            for (size_t p = at + 4; p + 17 <= at + 2 + length;) {
                const int table = ((header[p] >> 4) & 1) * 2 + (header[p] & 1);
                size_t symbol = p + 17;
                for (int bits = 1; bits <= 16; ++bits) {
                    for (int n = 0; n < header[p + size_t(bits)] && symbol < at + 2 + length; ++n, ++symbol) {
                        counts->count[table][header[symbol]] += weight << (16 - bits);
                    }
                }
                p = symbol;
            }
        }
        at += 2 + length;
    }
}

void EncodeStrip(const ImageRows &rows, const ImageInfo &info, int quality, bool first, Strip *strip,
                 const HuffmanTables *tables = nullptr, bool gather = false) {
    jpeg_compress_struct c;
    JpegErrors errors;
    c.err = UseJpegErrors(&errors);
    unsigned char *memory = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> pixels(size_t(strip->count) * size_t(rows.width) * size_t(rows.channels));
    if (setjmp(errors.jump)) {
        strip->error = errors.message;
        jpeg_destroy_compress(&c);
        std::free(memory);
        return;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &memory, &size);
    c.image_width = JDIMENSION(rows.width);
    c.image_height = JDIMENSION(strip->count);
    c.input_components = rows.channels;
    c.in_color_space = rows.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = gather ? TRUE : FALSE;  // else the same tables in every strip
    if (tables != nullptr) {
        for (int t = 0; t < 4; ++t) {
            JHUFF_TBL *&slot = t < 2 ? c.dc_huff_tbl_ptrs[t] : c.ac_huff_tbl_ptrs[t - 2];
            if (!tables->present[t]) continue;
            if (slot == nullptr) slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&c));
            std::memcpy(slot->bits, tables->table[t].bits, sizeof(slot->bits));
            std::memcpy(slot->huffval, tables->table[t].huffval, sizeof(slot->huffval));
            slot->sent_table = FALSE;
        }
    }
    if (quality >= 90 || rows.channels == 1) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (first && info.resolution) {
        c.density_unit = 1;  // dots per inch
        c.X_density = UINT16(std::clamp(std::lround(info.resolution->first * 25.4), 1L, 65535L));
        c.Y_density = UINT16(std::clamp(std::lround(info.resolution->second * 25.4), 1L, 65535L));
    }
    jpeg_start_compress(&c, TRUE);
    if (first && !gather) {
        if (!info.exif.empty() && info.exif.size() + 6 <= 65533) {
            std::string app1 = std::string("Exif\0\0", 6) + info.exif;
            jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(app1.data()),
                              unsigned(app1.size()));
        }
        if (!info.xmp.empty() && info.xmp.size() + sizeof(kXmpSignature) <= 65533) {
            std::string app1 = std::string(kXmpSignature, sizeof(kXmpSignature)) + info.xmp;
            jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(app1.data()),
                              unsigned(app1.size()));
        }
        if (!info.icc.empty()) {
            jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET *>(info.icc.data()),
                                   unsigned(info.icc.size()));
        }
    }
    rows.fill(strip->first, strip->count, pixels.data());
    const size_t stride = size_t(rows.width) * size_t(rows.channels);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = pixels.data() + size_t(c.next_scanline) * stride;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    // SOI, then marker segments up to SOS; after it the entropy-coded data and EOI.
    size_t at = 2;
    while (at + 4 <= size && memory[at] == 0xFF && memory[at + 1] != 0xDA) {
        at += 2 + (size_t(memory[at + 2]) << 8 | memory[at + 3]);
    }
    if (at + 4 > size || memory[at + 1] != 0xDA || size < 2 || memory[size - 2] != 0xFF ||
        memory[size - 1] != 0xD9) {
        strip->error = "libjpeg wrote an unexpected stream";
    } else {
        const size_t scanEnd = at + 2 + (size_t(memory[at + 2]) << 8 | memory[at + 3]);
        if (first || gather) strip->header.assign(memory, memory + at);
        strip->scan.assign(memory + at, memory + scanEnd);
        strip->data.assign(memory + scanEnd, memory + size - 2);
    }
    std::free(memory);
}

// The frame header's height is the strip's; the file's is the whole image's.
bool SetHeight(std::vector<uint8_t> *header, int32_t height) {
    for (size_t at = 2; at + 9 <= header->size();) {
        const uint8_t marker = (*header)[at + 1];
        if (marker == 0xC0 || marker == 0xC1) {
            (*header)[at + 5] = uint8_t(height >> 8);
            (*header)[at + 6] = uint8_t(height);
            return true;
        }
        at += 2 + (size_t((*header)[at + 2]) << 8 | (*header)[at + 3]);
    }
    return false;
}

// The coefficients of a JPEG coded again, losslessly, with tables made for them, as one scan or
// progressive; every marker the encoder wrote before the scan goes with them.
bool Recode(const std::vector<uint8_t> &in, bool progressive, const ByteSink &sink, std::string *error) {
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    JpegErrors errors;
    d.err = UseJpegErrors(&errors);
    c.err = &errors.base;
    unsigned char *memory = nullptr;
    unsigned long size = 0;
    bool started = false;
    if (setjmp(errors.jump)) {
        *error = errors.message;
        if (started) jpeg_destroy_compress(&c);
        jpeg_destroy_decompress(&d);
        std::free(memory);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, in.data(), static_cast<unsigned long>(in.size()));
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&d);
    jpeg_create_compress(&c);
    started = true;
    jpeg_mem_dest(&c, &memory, &size);
    jpeg_copy_critical_parameters(&d, &c);
    c.optimize_coding = TRUE;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_write_coefficients(&c, coefficients);
    for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next) {
        // libjpeg writes the JFIF header itself, from the copied density.
        if (m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF", 5) == 0) continue;
        jpeg_write_marker(&c, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    const bool ok = sink(memory, size, error);
    std::free(memory);
    return ok;
}

}  // namespace

bool EncodeJpegRows(const ImageRows &rows, const ImageInfo &info, const JpegWriteSettings &settings,
                    const ByteSink &sink, std::string *error) {
    if (rows.width <= 0 || rows.height <= 0 || rows.width > 65535 || rows.height > 65535 ||
        (rows.channels != 1 && rows.channels != 3) || settings.quality < 1 || settings.quality > 100) {
        *error =
            "cannot encode a JPEG of " + std::to_string(rows.width) + " x " + std::to_string(rows.height);
        return false;
    }
    // A strip is whole rows of MCUs, and no more MCUs than a restart interval can count.
    const int32_t mcuSide = settings.quality >= 90 || rows.channels == 1 ? 8 : 16;
    const int64_t mcusPerRow = (rows.width + mcuSide - 1) / mcuSide;
    int64_t mcuRows = 0;
    if (settings.strips > 0) {
        mcuRows = ((rows.height + settings.strips - 1) / settings.strips + mcuSide - 1) / mcuSide;
    } else {
        mcuRows = std::max<int64_t>(1, (int64_t(1) << 18) / (int64_t(rows.width) * 3 * mcuSide));
    }
    mcuRows = std::clamp<int64_t>(mcuRows, 1, 65535 / mcusPerRow);
    const int32_t perStrip = int32_t(mcuRows * mcuSide);
    const int32_t stripCount = (rows.height + perStrip - 1) / perStrip;
    const uint16_t interval = uint16_t(mcuRows * mcusPerRow);

    // Tables made for the image: each strip is first encoded with its own optimal tables, whose
    // code lengths are summed into the image's; then every strip is encoded with those.
    HuffmanTables image;
    const bool optimize = settings.optimize && !settings.progressive;
    if (optimize) {
        std::vector<SymbolCounts> counts(static_cast<size_t>(stripCount));
        std::vector<std::string> errors(static_cast<size_t>(stripCount));
        tbb::parallel_for(int32_t(0), stripCount, [&](int32_t index) {
            Strip strip;
            strip.first = index * perStrip;
            strip.count = std::min(perStrip, rows.height - strip.first);
            EncodeStrip(rows, info, settings.quality, index == 0, &strip, nullptr, true);
            errors[size_t(index)] = strip.error;
            CountFromTables(strip.header.data(), strip.header.size(), strip.count, &counts[size_t(index)]);
        });
        for (const std::string &failed : errors) {
            if (!failed.empty()) {
                *error = failed;
                return false;
            }
        }
        jpeg_compress_struct c;
        JpegErrors errors2;
        c.err = UseJpegErrors(&errors2);
        jpeg_create_compress(&c);
        if (setjmp(errors2.jump)) {
            *error = errors2.message;
            jpeg_destroy_compress(&c);
            return false;
        }
        for (int t = 0; t < 4; ++t) {
            long total[257] = {};
            for (const SymbolCounts &strip : counts) {
                for (int k = 0; k < 256; ++k) total[k] += strip.count[t][k];
            }
            image.present[t] = std::any_of(total, total + 256, [](long n) { return n > 0; });
            if (!image.present[t]) continue;
            std::memset(&image.table[t], 0, sizeof(JHUFF_TBL));
            jpeg_gen_optimal_table(&c, &image.table[t], total);
        }
        jpeg_destroy_compress(&c);
    }
    // Recoded, the joined strips are first kept in memory (a tenth of the pixels' size or less).
    std::vector<uint8_t> joined;
    const bool recode = settings.progressive;
    const ByteSink keep = [&joined](const uint8_t *data, size_t size, std::string *) {
        joined.insert(joined.end(), data, data + size);
        return true;
    };
    const ByteSink &out = recode ? keep : sink;
    const bool ok = EncodeStripsInOrder<Strip>(
        stripCount,
        [&](int32_t index, Strip &strip) {
            strip.first = index * perStrip;
            strip.count = std::min(perStrip, rows.height - strip.first);
            EncodeStrip(rows, info, settings.quality, index == 0, &strip, optimize ? &image : nullptr);
        },
        [&](Strip &strip) {
            if (!strip.error.empty()) {
                *error = strip.error;
                return false;
            }
            if (strip.first == 0) {
                if (!SetHeight(&strip.header, rows.height)) {
                    *error = "libjpeg wrote no frame header";
                    return false;
                }
                const uint8_t restart[6] = {0xFF, 0xDD, 0, 4, uint8_t(interval >> 8), uint8_t(interval)};
                strip.header.insert(strip.header.end(), restart, restart + 6);
                strip.header.insert(strip.header.end(), strip.scan.begin(), strip.scan.end());
                if (!out(strip.header.data(), strip.header.size(), error)) return false;
            } else {
                // RSTn after the nth interval, n counting 0 to 7 over and over.
                const uint8_t marker[2] = {0xFF, uint8_t(0xD0 + (strip.first / perStrip - 1) % 8)};
                if (!out(marker, 2, error)) return false;
            }
            return out(strip.data.data(), strip.data.size(), error);
        });
    if (!ok) return false;
    static const uint8_t kEnd[2] = {0xFF, 0xD9};
    if (!out(kEnd, 2, error)) return false;
    return !recode || Recode(joined, settings.progressive, sink, error);
}

}  // namespace vitrelle::host
