// The camera wall's log in words: one line per event or reply that says what
// happened and to which sub-window, with long values (paths, URLs) shortened
// so that a line fits the log panel. The page keeps the full JSON beside each
// line; this module only writes the words (no DOM, so node's tests read it).

const kMaxValue = 48; // characters of a path or URL in a line
const kMaxKeys = 4; // values of a reply without words of its own; the rest are in its JSON

// The service's error codes, as a user would read them (docs/VIDEO_API.md).
const kErrorText = {
  1: 'a key is missing or has a wrong value',
  2: 'the URL has a scheme the command does not take',
  5: 'the file or folder cannot be written',
  6: 'the player is not ready',
  7: 'no such sub-window in the layout',
  8: 'not implemented',
  9: 'the sub-window plays nothing',
  10: 'the stream cannot do that',
  11: 'the stream carries no sound',
  12: 'this machine has no sound output',
  13: 'no picture has been shown yet',
  14: 'a GStreamer element is not installed',
  15: 'already doing that, or not doing it',
  101: 'the host is unknown or does not answer',
  102: 'the host refused the connection',
  103: 'the camera refused the user name or password',
  104: 'no decoder for the stream',
  105: 'no such stream or file',
  106: 'the stream was lost and reconnecting gave up',
  107: 'the stream failed',
  108: 'the recording could not be written',
  24: 'the player is rendered natively: the call is for page-rendered players',
  25: 'too many streams are being transcoded for the page',
  26: 'no such delivery',
  110: 'WebRTC failed in the page',
  111: 'the browser cannot decode the stream',
  112: 'Media Source Extensions refused the stream, or the media socket failed',
  5002: 'native rendering is impossible here',
};

// Shortens `text` to at most `max` characters by cutting from the middle, so
// that the scheme or root and the last part (a file's name, a stream's path)
// stay; the cut is moved to a '/' where one is near.
export function abbreviate(text, max = kMaxValue) {
  const s = String(text);
  if (s.length <= max) return s;
  const room = max - 1; // the ellipsis takes one
  // The end from a separator on (a file's name, a stream's path), or the last
  // part alone when that is longer and still leaves room for a head.
  let tail = s.slice(-Math.ceil(room / 2));
  if (tail.indexOf('/') > 0) tail = tail.slice(tail.indexOf('/'));
  const lastPart = s.slice(s.lastIndexOf('/') + 1);
  if (s.includes('/') && lastPart.length > tail.length && lastPart.length <= room - 8) tail = `/${lastPart}`;
  let head = s.slice(0, room - tail.length);
  const cut = head.lastIndexOf('/');
  // Whole parts on both sides when the tail is one: no half a folder's name.
  if (tail.startsWith('/') && cut > 0 && head.length - cut <= 12) head = head.slice(0, cut + 1);
  return `${head}…${tail}`;
}

const subject = (wndIndex) => (Number.isInteger(wndIndex) ? `sub-window ${wndIndex + 1}` : null);

// "what: why (error N)": the service's message when it has one, else the
// code's meaning.
const because = (what, message, code) => {
  const known = code ? kErrorText[code] : undefined;
  const why = message || known;
  if (why && code) return `${what}: ${why} (error ${code})`;
  if (why) return `${what}: ${why}`;
  return code ? `${what} (error ${code})` : what;
};

const seconds = (ms) => `${Math.round(ms / 100) / 10} s`;

const kEventWords = {
  connecting: () => 'connecting', // the URL is in the reply that started it
  playing: (e) => {
    const size = e.width && e.height ? `, ${e.width}×${e.height}` : '';
    return `${e.reconnected ? 'playing again after reconnecting' : 'playing'}${size}`;
  },
  error: (e) => because('cannot play', e.message, e.errorCode),
  disconnected: (e) => because('stream lost', e.message, e.errorCode),
  reconnecting: (e) => {
    const when = e.intervalMs !== undefined ? ` in ${seconds(e.intervalMs)}` : '';
    return e.attempt !== undefined ? `reconnecting, attempt ${e.attempt}${when}` : `reconnecting${when}`;
  },
  eos: () => 'reached the end',
  recorded: (e) => (e.filepath ? `recording saved to ${abbreviate(e.filepath)}` : 'recording saved'),
  recordError: (e) => because('recording failed', e.message, e.errorCode),
  syncedSoundError: (e) => because('sound track failed', e.message, e.errorCode),
  syncedSoundEnded: () => 'sound track ended with the video',
  audioStarted: (e) => {
    const length = e.duration > 0 ? ` (${seconds(e.duration)})` : '';
    return e.url ? `sound file playing: ${abbreviate(e.url)}${length}` : `sound file playing${length}`;
  },
  audioEos: () => 'sound file finished',
  audioError: (e) => because('sound file failed', e.message, e.errorCode),
  audioRecorded: (e) => `sound recording saved to ${abbreviate(e.filepath ?? '')}`,
  audioRecordError: (e) => because('sound recording failed', e.message, e.errorCode),
};

// One line for a "window.onPluginEventHandler" notification.
export function describeEvent(e) {
  const words = kEventWords[e.event];
  let text;
  if (words) {
    // The service's message repeats the event's name when it has nothing to add.
    text = words({ ...e, message: e.message === e.event ? undefined : e.message });
  } else {
    text = because(String(e.event ?? 'event'), e.message === e.event ? undefined : e.message, e.errorCode);
  }
  const who = subject(e.wndIndex);
  return who ? `${who}: ${text}` : text;
}

const kReplyWords = {
  'video.startPlay': (r) => (r.url ? `started ${abbreviate(r.url)}` : 'started'),
  'video.stop': () => 'stopped',
  'video.capture': (r) => {
    const size = r.width && r.height ? ` (${r.width}×${r.height})` : '';
    return `snapshot saved to ${abbreviate(r.filepath ?? '')}${size}`;
  },
  'video.startSave': (r) => {
    const sound = r.audio === undefined ? '' : r.audio ? ', with sound' : ', no sound';
    const format = r.format ? ` (${String(r.format).toUpperCase()}${sound})` : '';
    return `recording to ${abbreviate(r.filepath ?? '')}${format}`;
  },
  'video.stopSave': (r) => `recording stopped; finishing ${abbreviate(r.filepath ?? '')}`,
  'video.fullScreen': () => 'full screen',
  'video.arrangeWindow': (r) => `${r.windowCount} sub-windows`,
};

const kPlumbing = new Set(['errorCode', 'errorModule', 'sequence', 'uuid', 'wndIndex']);

// One line for the reply to `cmd`; `reply` may be null (nothing to say).
// `wndIndex` is the sub-window the page asked for, when the reply names none.
export function describeReply(cmd, reply, wndIndex) {
  const words = kReplyWords[cmd];
  let text;
  if (!reply) {
    text = words ? words({}) : `${cmd}: done`;
  } else if (words) {
    text = words(reply);
  } else {
    const rest = Object.entries(reply).filter(([key]) => !kPlumbing.has(key));
    const values = rest
      .slice(0, kMaxKeys)
      .map(([key, value]) => `${key} ${abbreviate(typeof value === 'string' ? value : JSON.stringify(value))}`);
    if (rest.length > kMaxKeys) values.push(`${rest.length - kMaxKeys} more`);
    text = values.length ? `${cmd}: ${values.join(', ')}` : `${cmd}: done`;
  }
  const who = subject(reply?.wndIndex ?? wndIndex);
  return who ? `${who}: ${text}` : text;
}

const kFailureWords = {
  'video.startPlay': 'cannot start',
  'video.stop': 'cannot stop',
  'video.capture': 'no snapshot',
  'video.startSave': 'cannot record',
  'video.stopSave': 'cannot stop recording',
  'video.fullScreen': 'no full screen',
};

// One line for a request that failed: a PortholeError (or any Error).
// `wndIndex` is the sub-window the page asked for, if it named one. For the
// codes this page knows its own words win over the service's `errorMessage`,
// which counts sub-windows from 0 where the page counts from 1.
export function describeFailure(cmd, error, wndIndex) {
  const what = kFailureWords[cmd] ?? `${cmd} failed`;
  const code = error?.errorCode;
  const text =
    error?.code === 'service-error' && code
      ? because(what, kErrorText[code] ? undefined : error.reply?.errorMessage, code)
      : `${what}: ${error?.message ?? error}`;
  const who = subject(error?.reply?.wndIndex ?? wndIndex);
  return who ? `${who}: ${text}` : text;
}
