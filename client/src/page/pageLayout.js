// What a page-rendered player draws, in the terms of the page: the cells of a
// "video.onPageView" (given in the player's pixels) as boxes in the element's
// CSS pixels, the picture's box inside a cell for the digital zoom, and
// pointer positions back in the player's pixels. No DOM here.

// The native player's inner margin of a cell: its video surface leaves the
// border (one pixel, two for the selected cell) visible.
export const kSurfaceInset = 2;

const kDefaultColors = { background: '343434', border: '171C20', selectBorder: 'FFCC00' };

// "FFCC00" (or "#FFCC00") as a CSS colour; `fallback` when it is not six hex digits.
export function cssColor(hex, fallback) {
  const text = String(hex ?? '').replace(/^#/, '');
  if (/^[0-9a-fA-F]{6}$/.test(text)) return `#${text.toUpperCase()}`;
  return fallback === undefined ? undefined : cssColor(fallback);
}

export function viewColors(colors = {}) {
  const background = cssColor(colors.background, kDefaultColors.background);
  return {
    background,
    inner: cssColor(colors.subBackground, colors.background ?? kDefaultColors.background),
    border: cssColor(colors.border, kDefaultColors.border),
    selectBorder: cssColor(colors.selectBorder, kDefaultColors.selectBorder),
  };
}

// The cells of `view` as boxes in an element of `size` ({width, height}, CSS
// pixels). Edges are rounded, so that neighbours meet without gaps; a page
// that sent its size gets the cells 1:1.
export function cellBoxes(view, size) {
  const sx = view.width > 0 ? size.width / view.width : 1;
  const sy = view.height > 0 ? size.height / view.height : 1;
  const colors = viewColors(view.colors);
  return (view.cells ?? []).map((cell) => {
    const left = Math.round(cell.x * sx);
    const top = Math.round(cell.y * sy);
    const selected = cell.wndIndex === view.selected;
    return {
      wndIndex: cell.wndIndex,
      left,
      top,
      width: Math.round((cell.x + cell.width) * sx) - left,
      height: Math.round((cell.y + cell.height) * sy) - top,
      hidden: !!cell.hidden,
      selected,
      borderWidth: selected ? 2 : 1,
      borderColor: selected ? colors.selectBorder : colors.border,
    };
  });
}

const kWhole = { x: 0, y: 0, width: 1, height: 1 };

function region(zoom) {
  const z = zoom ?? kWhole;
  const ok = [z.x, z.y, z.width, z.height].every(Number.isFinite) && z.width > 0 && z.height > 0;
  return ok ? z : kWhole;
}

// The <video>'s box inside a surface of `surface` ({width, height}) such that
// the zoom's region (normalised to the picture) is what shows: with
// `keepAspect` (the native player's default) the region keeps its shape,
// centred between black bars, otherwise it fills the surface. `picture` is
// the video's size ({width, height}), unknown (null) before its first frame.
// The surface clips (overflow: hidden); the <video> fills its box (object-fit: fill).
export function videoBox(surface, picture, zoom, keepAspect = true) {
  const r = region(zoom);
  let shownW = surface.width;
  let shownH = surface.height;
  if (keepAspect && picture?.width > 0 && picture?.height > 0 && surface.width > 0 && surface.height > 0) {
    const aspect = (picture.width * r.width) / (picture.height * r.height);
    if (surface.width / surface.height > aspect) shownW = surface.height * aspect;
    else shownH = surface.width / aspect;
  }
  const width = shownW / r.width;
  const height = shownH / r.height;
  return {
    left: round3((surface.width - shownW) / 2 - r.x * width),
    top: round3((surface.height - shownH) / 2 - r.y * height),
    width: round3(width),
    height: round3(height),
  };
}

const round3 = (v) => Math.round(v * 1000) / 1000;

// A pointer at (clientX, clientY) over an element whose box is `box`, in the
// pixels of a player of `view`'s size (CSS pixels when no view came yet).
export function playerPoint(clientX, clientY, box, view) {
  const sx = view?.width > 0 && box.width > 0 ? view.width / box.width : 1;
  const sy = view?.height > 0 && box.height > 0 ? view.height / box.height : 1;
  return { x: Math.round((clientX - box.left) * sx), y: Math.round((clientY - box.top) * sy) };
}

// The wheel as the player takes it: Qt's angle delta, 120 for one notch,
// positive when turned away from the user. Browsers give pixels (about 100
// for a notch), lines (3 a notch) or pages.
export function wheelDelta(event) {
  const perUnit = [1.2, 40, 120][event.deltaMode ?? 0] ?? 1.2;
  return Math.round(-(event.deltaY ?? 0) * perUnit);
}

// The button the player hears of for a pointer event: 0 left, 1 middle, 2
// right; for a move the first held one, or null when none is held (a
// hover: the move is sent without a button).
export function pointerButton(type, event) {
  if (type !== 'move') return event.button >= 0 && event.button <= 2 ? event.button : 0;
  const held = event.buttons ?? 0;
  if (held & 1) return 0;
  if (held & 4) return 1;
  if (held & 2) return 2;
  return null;
}
