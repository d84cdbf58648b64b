// The session's token, held in this page's memory only. The host sets no
// cookie: a browser sends cookies to every port of a host, so any other
// server on this machine the user visits would be handed them. The token
// goes in a header, which a browser never adds by itself, and the pictures
// are fetched with it and shown from blobs.

export const TOKEN = new URLSearchParams(location.search).get('token') || '';
const RETIRED_MS = 5000;

export const TOKEN_HEADER = 'X-Vitrelle-Token';
// The update channel cannot carry headers: the token rides among its subprotocols.
export const CHANNEL_PROTOCOLS = ['vitrelle', `token.${TOKEN}`];

export function authorisedFetch(url, init = {}) {
  return fetch(url, { cache: 'no-store', ...init, headers: { ...(init.headers || {}), [TOKEN_HEADER]: TOKEN } });
}

const loads = new WeakMap();  // each <img>'s latest load

// Shows the host's picture at url in an <img>: data-src is the picture asked
// for, data-shown the one painted. Only the newest asked for is painted.
// Resolves once the picture asked for last is painted, or could not be.
export function showPicture(image, url) {
  if (url && image.dataset.src === url && loads.has(image)) return loads.get(image);
  const loading = load(image, url);
  loads.set(image, loading);
  return loading;
}

async function load(image, url) {
  if (!url) {
    delete image.dataset.src;
    delete image.dataset.shown;
    const old = image.src;
    image.removeAttribute('src');
    if (old.startsWith('blob:')) setTimeout(() => URL.revokeObjectURL(old), RETIRED_MS);
    return;
  }
  if (image.dataset.src === url) return;
  image.dataset.src = url;
  let blob;
  try {
    const response = await authorisedFetch(url);
    if (!response.ok) return;
    blob = await response.blob();
  } catch {
    return;
  }
  if (image.dataset.src !== url) return;
  const old = image.src;
  const shown = URL.createObjectURL(blob);
  image.src = shown;
  try {
    await image.decode();
  } catch {
    // shown as it is
  }
  // A moment later: whoever read the old picture's pixels may still be at it.
  if (old.startsWith('blob:')) setTimeout(() => URL.revokeObjectURL(old), RETIRED_MS);
  if (image.src === shown) image.dataset.shown = url;
}

// A download of the host's file at url under the name it gives.
export async function download(url) {
  const response = await authorisedFetch(url);
  if (!response.ok) return;
  const disposition = response.headers.get('Content-Disposition') || '';
  const name = /filename="([^"]+)"/.exec(disposition);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(await response.blob());
  link.download = name ? name[1] : 'image.png';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
