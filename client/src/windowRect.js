// Where a page element lies in the terms Porthole takes for a plugin
// window's rectangle: relative to the browser window's top-left corner (its
// client area, inside any frame a window manager draws), in device pixels.
// On X11 (and Windows) the browser's top-level window holds the tab strip,
// the toolbar and the page: the page's viewport starts below them, and the
// window's frame, if the browser draws one, is as wide on the left as on
// the right.
//
// A page knows its viewport's place in the window only roughly: the outer
// sizes count what each browser chooses (Firefox the window manager's frame
// too, Chromium device-independent pixels, which page zoom does not scale),
// in units that do not convert to device pixels exactly. The rectangle
// therefore goes with `viewportInWindow()`: the place the page took, the
// viewport's exact size and, from Chromium, its outer size, from which the
// service, knowing the window's real size, finds the real place.
export function windowRect(element, view = globalThis) {
  const box = element.getBoundingClientRect();
  const ratio = view.devicePixelRatio || 1;
  const viewport = viewportInWindow(view);
  // Edges round as the browser snaps them to device pixels.
  const left = Math.round(box.left * ratio);
  const top = Math.round(box.top * ratio);
  return {
    left: viewport.left + left,
    top: viewport.top + top,
    width: Math.round((box.left + box.width) * ratio) - left,
    height: Math.round((box.top + box.height) * ratio) - top,
  };
}

// { left, top, width, height } in device pixels: where the page takes its
// viewport (scroll bars included) to lie in the browser window, from the
// window's outer and inner sizes, and the viewport's size, exact. Chromium
// lays its window out in whole device-independent pixels and rounds each
// part to device pixels on its own, so that where the viewport lies at a
// fractional device scale (1.5: a tab strip and toolbar of 143 units start
// the page 215 pixels down) follows only from those units and the scale; its
// outer size in those units (`outerWidth`, `outerHeight`) and
// `devicePixelRatio` (the scale itself at 100 %) go along. Firefox counts its
// outer size in CSS pixels, the window manager's frame included: it sends
// none.
export function viewportInWindow(view = globalThis) {
  const ratio = view.devicePixelRatio || 1;
  // The lengths are searched for again only when one of these changes.
  const key = [ratio, view.outerWidth, view.outerHeight, view.innerWidth, view.innerHeight].join();
  const known = measured.get(view);
  if (known?.key === key) return { ...known.viewport };
  const border = Math.max(0, (view.outerWidth - view.innerWidth) / 2);
  const top = Math.max(0, view.outerHeight - view.innerHeight - border);
  const viewport = {
    left: Math.round(border * ratio),
    top: Math.round(top * ratio),
    width: Math.round(exactLength(view, 'width', view.innerWidth) * ratio),
    height: Math.round(exactLength(view, 'height', view.innerHeight) * ratio),
  };
  if (countsUnzoomed(view))
    Object.assign(viewport, { outerWidth: view.outerWidth, outerHeight: view.outerHeight, devicePixelRatio: ratio });
  if (view && typeof view === 'object') measured.set(view, { key, viewport });
  return { ...viewport };
}

// Whether the outer size is the window's, in device-independent pixels:
// every browser but Firefox (the only one with `mozInnerScreenX`).
function countsUnzoomed(view) {
  return !('mozInnerScreenX' in view) && Number.isInteger(view.outerWidth) && Number.isInteger(view.outerHeight)
    && view.outerWidth > 0 && view.outerHeight > 0;
}

const measured = new WeakMap();

// innerWidth and innerHeight are whole CSS pixels, off by up to half a CSS
// pixel (a device pixel and a half at 200 % on a 1.5 screen); the media
// features `width` and `height` are the same lengths unrounded.
function exactLength(view, feature, rounded) {
  if (typeof view.matchMedia !== 'function' || !(rounded > 0)) return rounded;
  let low = rounded - 1;
  let high = rounded + 1;
  if (!view.matchMedia(`(max-${feature}: ${high}px)`).matches || view.matchMedia(`(max-${feature}: ${low}px)`).matches)
    return rounded;
  // 16 halvings of two CSS pixels: 1/32768 of one.
  for (let i = 0; i < 16; ++i) {
    const middle = (low + high) / 2;
    if (view.matchMedia(`(max-${feature}: ${middle}px)`).matches) high = middle;
    else low = middle;
  }
  return high;
}

// The part of `inner` (a DOMRect-like box) that lies over `outer`, relative to
// `outer`'s top-left corner, in device pixels; null when they do not meet.
export function overlapRect(outer, inner, ratio = 1) {
  const left = Math.max(outer.left, inner.left);
  const top = Math.max(outer.top, inner.top);
  const right = Math.min(outer.left + outer.width, inner.left + inner.width);
  const bottom = Math.min(outer.top + outer.height, inner.top + inner.height);
  if (right <= left || bottom <= top) return null;
  return {
    left: Math.round((left - outer.left) * ratio),
    top: Math.round((top - outer.top) * ratio),
    width: Math.round((right - left) * ratio),
    height: Math.round((bottom - top) * ratio),
  };
}

export function sameRect(a, b) {
  return !!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
}

// Two viewports of viewportInWindow() (or nulls) alike in every part.
export function sameViewport(a, b) {
  if (!a || !b) return !a && !b;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((k) => a[k] === b[k]);
}
