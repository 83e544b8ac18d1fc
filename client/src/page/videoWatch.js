// What a delivery watches on its <video>: the first picture shown, and
// errors.

import { PageCode } from './pageCodes.js';

const kMediaErrDecode = 3;
const kMediaErrSrcNotSupported = 4;

// Calls `shown` once, when the video presents its first picture
// (requestVideoFrameCallback), or where that is missing when it starts
// playing. Answers a function that stops watching.
export function onFirstFrame(video, shown) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    stop();
    shown();
  };
  let stop;
  if (typeof video.requestVideoFrameCallback === 'function') {
    const handle = video.requestVideoFrameCallback(once);
    stop = () => video.cancelVideoFrameCallback?.(handle);
  } else {
    const events = ['playing', 'timeupdate'];
    for (const type of events) video.addEventListener(type, once);
    stop = () => {
      for (const type of events) video.removeEventListener(type, once);
    };
  }
  return () => {
    done = true;
    stop();
  };
}

// Watches a delivery's <video> once its stream is set, and starts it: its
// errors go to `error`, its first picture to `shown` (once). Answers a
// function that stops watching.
export function watchVideo(video, { error, shown }) {
  video.addEventListener('error', error);
  const stopFirstFrame = onFirstFrame(video, shown);
  startVideo(video);
  return () => {
    stopFirstFrame();
    video.removeEventListener('error', error);
  };
}

// The code a <video>'s error is reported with: the browser's decoder refused
// the stream (111), or else the delivery's own failure.
export function videoErrorCode(video, deliveryCode) {
  const code = video.error?.code;
  return code === kMediaErrDecode || code === kMediaErrSrcNotSupported ? PageCode.PageNoDecoder : deliveryCode;
}

export function videoErrorMessage(video, fallback) {
  return video.error?.message || fallback;
}

// Starts a muted, inline video; a refused autoplay is not an error here.
export function startVideo(video) {
  video.muted = true;
  try {
    const playing = video.play?.();
    playing?.catch?.(() => {});
  } catch {
    // not started; the 'autoplay' attribute tries again
  }
}
