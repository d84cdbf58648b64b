// Zoomed in or panned, the canvas shows only part of the image: the host's
// exact result is fetched for that part alone, at full resolution, a margin
// around it so that a small pan or a zoom within it asks for nothing.
import { authorisedFetch } from './access.js';

const RETIRED_MS = 5000;

// The part of the image (in its pixels) a view of zoom and pan shows, or null when it shows all of it.
export function visibleRegion(size, zoom, panX, panY, viewWidth, viewHeight) {
  const left = Math.max(0, Math.floor(-panX / zoom));
  const top = Math.max(0, Math.floor(-panY / zoom));
  const right = Math.min(size.width, Math.ceil((viewWidth - panX) / zoom));
  const bottom = Math.min(size.height, Math.ceil((viewHeight - panY) / zoom));
  if (right <= left || bottom <= top) return { left: 0, top: 0, width: 1, height: 1 };
  if (left === 0 && top === 0 && right === size.width && bottom === size.height) return null;
  return { left, top, width: right - left, height: bottom - top };
}

export function covers(outer, inner) {
  return Boolean(outer) && outer.left <= inner.left && outer.top <= inner.top &&
    outer.left + outer.width >= inner.left + inner.width && outer.top + outer.height >= inner.top + inner.height;
}

// The region grown by a share of its size on every side, within the image.
export function widened(region, size, share) {
  const dx = Math.ceil(region.width * share);
  const dy = Math.ceil(region.height * share);
  const left = Math.max(0, region.left - dx);
  const top = Math.max(0, region.top - dy);
  return { left, top, width: Math.min(size.width, region.left + region.width + dx) - left,
    height: Math.min(size.height, region.top + region.height + dy) - top };
}

// Places an element over a region of the image, in the stage's own pixels.
export function place(element, region) {
  const style = element.style;
  if (!region) {
    for (const name of ['left', 'top', 'width', 'height']) style.removeProperty(name);
    return;
  }
  style.left = `${region.left}px`;
  style.top = `${region.top}px`;
  style.width = `${region.width}px`;
  style.height = `${region.height}px`;
}

export class RegionLayer {
  constructor(image) {
    this.image = image;
    this.url = null;     // the result the region is of
    this.region = null;  // the region asked for last
    this.shown = null;   // { url, region } painted
    this.loading = null;
    this.fetches = 0;
    this.onPlace = null;
  }

  // Whether the region painted is of this result and covers the view.
  shows(url, visible) {
    return Boolean(this.shown) && this.shown.url === url && covers(this.shown.region, visible);
  }

  // Makes sure the result at url covers the visible part; resolves once it is painted.
  cover(url, visible, size) {
    if (this.url === url && covers(this.region, visible) && this.loading) return this.loading;
    this.url = url;
    this.region = widened(visible, size, 0.25);
    this.loading = this.load(url, this.region);
    return this.loading;
  }

  hide() {
    this.url = null;
    this.region = null;
    this.shown = null;
    this.loading = null;
    this.image.hidden = true;
    delete this.image.dataset.shown;
  }

  async load(url, region) {
    const query = new URLSearchParams(new URL(url, location.href).search);
    for (const [name, value] of [['x', region.left], ['y', region.top], ['w', region.width], ['h', region.height]]) {
      query.set(name, String(value));
    }
    let blob;
    try {
      this.fetches += 1;
      const response = await authorisedFetch(`/api/result-region.png?${query}`);
      if (!response.ok) return;
      blob = await response.blob();
    } catch {
      return;
    }
    if (this.url !== url || this.region !== region) return;
    const old = this.image.src;
    const shown = URL.createObjectURL(blob);
    const next = new Image();
    next.src = shown;
    try {
      await next.decode();
    } catch {
      // shown as it is
    }
    if (this.url !== url || this.region !== region) {
      URL.revokeObjectURL(shown);
      return;
    }
    // Moved and swapped at once, so the old picture is never shown in the new place.
    this.image.src = shown;
    place(this.image, region);
    this.image.hidden = false;
    this.shown = { url, region };
    this.image.dataset.shown = url;
    this.image.dataset.region = JSON.stringify(region);
    this.onPlace?.();
    if (old.startsWith('blob:')) setTimeout(() => URL.revokeObjectURL(old), RETIRED_MS);
  }
}
