// Takes in a playing timeline's frames, which the host sends ahead of it on a
// channel of their own, off the page's main thread: a frame is megabytes, and
// taking it in there would hold up the states and the painting. Each frame
// comes packed (a zlib stream of its runs of pixels, each byte given as its
// difference from the pixel before), is unpacked and laid out here, and its
// pixels are handed over without a copy.
// Messages in: { open: url, protocols }, { ahead: number, query }.
// Messages out: { frame, number, values, width, height, at, sent, pixels } and { closed: true }.
import { HEADER_BYTES, layOut, PACKED_WORD, PLAYED_WORD, SPANS, VALUES_BYTE, WHOLE } from './live_frame.js';

let socket = null;
const held = { base: null };  // the base ({ key, pixels }) frames of spans are laid over
let waiting = null;  // the last ask made before the channel opened
let queue = Promise.resolve();  // frames are taken in order: a base comes before the spans over it

// Each byte of a run of pixels back from its difference from the pixel
// before: four bytes at a time, each added apart from the others (the low
// seven bits of each added, the top bit of each put back without a carry).
function undo(words, from, pixels) {
  let before = words[from];
  for (let i = from + 1, end = from + pixels; i < end; i++) {
    const word = words[i];
    before = (((word & 0x7f7f7f7f) + (before & 0x7f7f7f7f)) ^ ((word ^ before) & 0x80808080)) >>> 0;
    words[i] = before;
  }
}

async function unpack(buffer, words, width, height, format) {
  if (words[PACKED_WORD] !== 1) return new Uint8Array(buffer, HEADER_BYTES);
  const stream = new Blob([new Uint8Array(buffer, HEADER_BYTES)]).stream().pipeThrough(new DecompressionStream('deflate'));
  const payload = new Uint8Array(await new Response(stream).arrayBuffer());
  if (payload.length !== words[PACKED_WORD + 1] || payload.length % 4 !== 0) return null;
  const pixelWords = new Uint32Array(payload.buffer);
  let at = 0;
  if (format !== SPANS) {
    for (let y = 0; y < height; y++) undo(pixelWords, y * width, width);
    at = width * height;
  }
  if (format !== WHOLE) {
    const table = new Uint16Array(payload.buffer, at * 4, height * 2);
    let from = at + height;
    for (let y = 0; y < height; y++) {
      const pixels = table[2 * y + 1] - table[2 * y];
      if (pixels > 0) undo(pixelWords, from, pixels);
      from += Math.max(0, pixels);
    }
  }
  return payload;
}

async function arrived(buffer) {
  const words = new Uint32Array(buffer, 0, PACKED_WORD + 2);
  const [number, width, height, left, top, wholeWidth, wholeHeight, format] = words;
  if (words[PLAYED_WORD] !== 1) return;
  const payload = await unpack(buffer, words, width, height, format);
  if (!payload) return;
  const laid = layOut(words, payload.buffer, payload.byteOffset, held, new Uint32Array(width * height));
  if (!laid) return;
  // A whole frame is a view of what came: handed over as a copy of its own.
  const pixels = format === WHOLE ? laid.slice() : laid;
  const [x, y, angle, fade] = new Float64Array(buffer, VALUES_BYTE, 4);
  postMessage({ frame: words[PLAYED_WORD + 1], number, values: { x, y, angle, fade }, width, height,
    at: [left, top, wholeWidth, wholeHeight], sent: buffer.byteLength, pixels: pixels.buffer }, [pixels.buffer]);
}

function open(url, protocols) {
  const opened = new WebSocket(url, protocols);
  opened.binaryType = 'arraybuffer';
  socket = opened;
  held.base = null;
  opened.onopen = () => {
    if (waiting) opened.send(waiting);
    waiting = null;
  };
  opened.onmessage = (event) => {
    if (typeof event.data !== 'string') queue = queue.then(() => arrived(event.data)).catch(() => {});
  };
  opened.onclose = () => {
    if (socket !== opened) return;
    socket = null;
    postMessage({ closed: true });
  };
}

onmessage = ({ data }) => {
  if (data.open) {
    if (!socket) open(data.open, data.protocols);
  } else if (data.ahead) {
    const ask = JSON.stringify({ ahead: data.ahead, query: data.query });
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(ask);
    else waiting = ask;
  }
};
