// A live frame's message as the host sends it: a header of 24 words
// (sequence, width, height, its place and the whole frame's size, format; for
// a played frame sent ahead, 1 and its frame number at PLAYED_WORD, its values
// as four doubles at VALUES_BYTE, and when packed 1 and the unpacked length at
// PACKED_WORD), then the pixels, in one of the formats below. A frame of spans
// carries per row its first and end column that differ from the base (the
// unmirrored image there) and those pixels. Read here for the update channel
// and for the played frames' worker alike.
export const HEADER_BYTES = 96;
export const PLAYED_WORD = 8;
export const VALUES_BYTE = 40;
export const PACKED_WORD = 18;
export const WHOLE = 0;
export const SPANS = 1;
export const BASE_AND_SPANS = 2;

// The frame's pixels from what follows its header (in buffer from offset):
// whole, as a view of it, or its runs laid over the base in into, a new base
// taken first when it carries one. holder.base ({ key, pixels }) is the base
// kept between frames. Null when the frame is over a base not held.
export function layOut(words, buffer, offset, holder, into) {
  const [, width, height, left, top, wholeWidth, wholeHeight, format] = words;
  const count = width * height;
  if (format === WHOLE) return new Uint32Array(buffer, offset, count);
  const place = [width, height, left, top, wholeWidth, wholeHeight].join();
  let at = offset;
  if (format === BASE_AND_SPANS) {
    holder.base = { key: place, pixels: new Uint32Array(buffer, at, count) };
    at += count * 4;
  }
  if (!holder.base || holder.base.key !== place) return null;
  const table = new Uint16Array(buffer, at, height * 2);
  const spans = new Uint32Array(buffer, at + height * 4);
  into.set(holder.base.pixels);
  let from = 0;
  for (let y = 0; y < height; y++) {
    const first = table[2 * y];
    const end = table[2 * y + 1];
    if (end <= first) continue;
    into.set(spans.subarray(from, from + end - first), y * width + first);
    from += end - first;
  }
  return into;
}
