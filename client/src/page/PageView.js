// What a page-rendered player shows inside its element: the layout's grid
// as the last "video.onPageView" described it, one <video> per cell (muted,
// inline), the border of each cell (the selected one's in its colour), the
// overlay image of each sub-window's shapes and the digital zoom as a crop.
// The DOM is made on first need, so a player without pictures yet adds nothing.

import { cellBoxes, kSurfaceInset, videoBox, viewColors } from './pageLayout.js';

const px = (v) => `${v}px`;

function place(style, box) {
  style.left = px(box.left);
  style.top = px(box.top);
  style.width = px(box.width);
  style.height = px(box.height);
}

export class PageView {
  constructor(element) {
    this._element = element;
    this._doc = element.ownerDocument ?? null;
    this._root = null;
    this._cells = new Map(); // wndIndex -> { box, inner, surface, video, overlay, zoom, keepAspect }
    this._view = null;
    this._positioned = null; // the element's own position style, when we changed it
  }

  get view() {
    return this._view;
  }

  // The element's inner size in CSS pixels: the size the player is told.
  size() {
    const el = this._element;
    if (el.clientWidth > 0 || el.clientHeight > 0) return { width: el.clientWidth, height: el.clientHeight };
    const box = el.getBoundingClientRect();
    return { width: Math.round(box.width), height: Math.round(box.height) };
  }

  // Whether a sub-window does something with the mouse over it without a
  // button held: drawing (a polygon's or a line's next edge follows the
  // pointer), the zoom or the fisheye (the cursor). Any sub-window: the
  // service decides which one is under the pointer, by its own layout.
  wantsHover() {
    return (this._view?.windows ?? []).some((w) => typeof w?.mouse === 'string' && w.mouse !== '');
  }

  // Whether the sub-window's cell is drawn (laid out and not hidden), so that
  // a picture of its video can be presented.
  cellShown(wndIndex) {
    const cell = this._cells.get(wndIndex);
    return !!cell && cell.box.style.display !== 'none';
  }

  // The box pointer positions are measured in.
  box() {
    return (this._root ?? this._element).getBoundingClientRect();
  }

  apply(view) {
    this._view = view;
    if (!this._ensureRoot()) return;
    const colors = viewColors(view.colors);
    this._root.style.background = colors.background;
    const windows = new Map((view.windows ?? []).map((w) => [w.wndIndex, w]));
    for (const [wndIndex, w] of windows) {
      const cell = this._cell(wndIndex);
      cell.zoom = w.zoom ?? null;
      cell.keepAspect = w.keepAspect !== false;
      if (w.overlay) {
        if (cell.overlay.getAttribute?.('src') !== w.overlay) cell.overlay.src = w.overlay;
        cell.overlay.style.display = '';
      } else {
        cell.overlay.style.display = 'none';
        cell.overlay.removeAttribute?.('src');
      }
    }
    for (const cell of (view.cells ?? [])) this._cell(cell.wndIndex).inner.style.background = colors.inner;
    this.layout();
  }

  // Places everything for the element's current size.
  layout() {
    if (!this._root || !this._view) return;
    const boxes = cellBoxes(this._view, this.size());
    const listed = new Set();
    for (const box of boxes) {
      listed.add(box.wndIndex);
      const cell = this._cell(box.wndIndex);
      cell.box.style.display = box.hidden ? 'none' : '';
      place(cell.box.style, box);
      cell.box.style.background = box.borderColor;
      const b = box.borderWidth;
      place(cell.inner.style, { left: b, top: b, width: Math.max(0, box.width - 2 * b), height: Math.max(0, box.height - 2 * b) });
      cell.surfaceSize = {
        width: Math.max(0, box.width - 2 * kSurfaceInset),
        height: Math.max(0, box.height - 2 * kSurfaceInset),
      };
      place(cell.surface.style, { left: kSurfaceInset, top: kSurfaceInset, ...cell.surfaceSize });
      this._placeVideo(cell);
    }
    for (const [wndIndex, cell] of this._cells) if (!listed.has(wndIndex)) cell.box.style.display = 'none';
  }

  // The sub-window's <video>, made with its cell when there is none yet;
  // null outside a document.
  videoFor(wndIndex) {
    if (!this._ensureRoot()) return null;
    return this._cell(wndIndex).video;
  }

  // A delivery plays in the cell (black behind the picture) or not (the cell's colour).
  setActive(wndIndex, active) {
    const cell = this._cells.get(wndIndex);
    if (!cell) return;
    cell.surface.style.background = active ? '#000' : 'transparent';
    cell.video.style.visibility = active ? 'visible' : 'hidden';
  }

  close() {
    for (const cell of this._cells.values()) {
      cell.video.removeEventListener('resize', cell.onResize);
      cell.video.removeEventListener('loadedmetadata', cell.onResize);
    }
    this._cells.clear();
    this._root?.remove();
    this._root = null;
    if (this._positioned !== null) this._element.style.position = this._positioned;
    this._positioned = null;
  }

  _placeVideo(cell) {
    if (!cell.surfaceSize) return;
    const v = cell.video;
    const picture = v.videoWidth > 0 ? { width: v.videoWidth, height: v.videoHeight } : null;
    place(v.style, videoBox(cell.surfaceSize, picture, cell.zoom, cell.keepAspect));
  }

  _ensureRoot() {
    if (this._root) return true;
    const doc = this._doc;
    if (!doc?.createElement) return false;
    const view = doc.defaultView ?? globalThis;
    if (view.getComputedStyle?.(this._element).position === 'static') {
      this._positioned = this._element.style.position;
      this._element.style.position = 'relative';
    }
    const root = doc.createElement('div');
    root.className = 'porthole-page';
    Object.assign(root.style, {
      position: 'absolute', left: '0', top: '0', width: '100%', height: '100%', overflow: 'hidden',
      userSelect: 'none', touchAction: 'none',
    });
    this._element.append(root);
    this._root = root;
    return true;
  }

  _cell(wndIndex) {
    let cell = this._cells.get(wndIndex);
    if (cell) return cell;
    const doc = this._doc;
    const make = (tag, style) => {
      const node = doc.createElement(tag);
      Object.assign(node.style, { position: 'absolute', pointerEvents: 'none', boxSizing: 'border-box', ...style });
      return node;
    };
    const box = make('div', { display: 'none' });
    box.dataset.wndIndex = String(wndIndex);
    const inner = make('div');
    const surface = make('div', { overflow: 'hidden' });
    const video = make('video', { objectFit: 'fill', visibility: 'hidden' });
    video.muted = true;
    video.playsInline = true;
    video.autoplay = true;
    for (const name of ['muted', 'playsinline', 'autoplay']) video.setAttribute(name, '');
    const overlay = make('img', { left: '0', top: '0', width: '100%', height: '100%', display: 'none' });
    overlay.alt = '';
    surface.append(video);
    box.append(inner, surface, overlay);
    this._root.append(box);
    cell = { box, inner, surface, video, overlay, zoom: null, keepAspect: true, surfaceSize: null };
    // The picture's size is known with its first frame, and may change.
    cell.onResize = () => this._placeVideo(cell);
    video.addEventListener('resize', cell.onResize);
    video.addEventListener('loadedmetadata', cell.onResize);
    this._cells.set(wndIndex, cell);
    return cell;
  }
}
