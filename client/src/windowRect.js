// Where a page element lies in the terms Porthole takes for a plugin
// window's rectangle: relative to the browser window's top-left corner, in
// device pixels. On X11 (and Windows) the browser's top-level window holds
// the tab strip, the toolbar and the page: the page's viewport starts below
// them, and the window's frame, if the browser draws one, is as wide on the
// left as on the right.
export function windowRect(element, view = globalThis) {
  const box = element.getBoundingClientRect();
  // Outer sizes count the browser's own parts; at a page zoom other than
  // 100 % inner and outer sizes are in different units, and a page should
  // pass its own conversion (createPlayer's `toWindowRect`).
  const border = Math.max(0, (view.outerWidth - view.innerWidth) / 2);
  const top = Math.max(0, view.outerHeight - view.innerHeight - border);
  const ratio = view.devicePixelRatio || 1;
  return {
    left: Math.round((box.left + border) * ratio),
    top: Math.round((box.top + top) * ratio),
    width: Math.round(box.width * ratio),
    height: Math.round(box.height * ratio),
  };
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
