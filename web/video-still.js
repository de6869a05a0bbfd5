// A video's still taken in the page, for a copy whose core has no ffmpeg to take
// it: the core hands over the video's bytes and a hidden, muted video element
// gives one frame, scaled to fit 128 pixels. One video at a time, since each
// is a decoder of its own; nothing is ever shown or played.

import { invoke } from './lib.js';

export const STILL_PX = 128;
const WAIT_MS = 15000;

const TYPES = { mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/quicktime', webm: 'video/webm' };

let line = Promise.resolve();

export function pageStill(path) {
  const run = line.then(() => grab(path));
  line = run.catch(() => null);
  return run;
}

function settle(video, event) {
  return new Promise((resolve, reject) => {
    const done = (fn, v) => {
      clearTimeout(timer);
      video.removeEventListener(event, ok);
      video.removeEventListener('error', bad);
      fn(v);
    };
    const ok = () => done(resolve);
    const bad = () => done(reject, new Error('no frame in that video'));
    const timer = setTimeout(() => done(reject, new Error('no frame in that video')), WAIT_MS);
    video.addEventListener(event, ok, { once: true });
    video.addEventListener('error', bad, { once: true });
  });
}

async function grab(path) {
  const answer = await invoke('result_preview_bytes', { path });
  if (!(answer instanceof ArrayBuffer) && !ArrayBuffer.isView(answer)) throw new Error('no bytes');
  const ext = String(path).split('.').pop().toLowerCase();
  const url = URL.createObjectURL(new Blob([answer], { type: TYPES[ext] || '' }));
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.preload = 'auto';
  try {
    const loaded = settle(video, 'loadeddata');
    video.src = url;
    await loaded;
    // Past a black first frame, as the core's still is, when the length is known.
    const d = video.duration;
    const at = Number.isFinite(d) && d > 0 ? Math.min(1, d / 3) : 0;
    if (at > 0) {
      const seeked = settle(video, 'seeked');
      video.currentTime = at;
      await seeked;
    }
    const w = video.videoWidth;
    const h = video.videoHeight;
    if (!w || !h) throw new Error('no frame in that video');
    const scale = Math.min(1, STILL_PX / Math.max(w, h));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w * scale));
    canvas.height = Math.max(1, Math.round(h * scale));
    canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', 0.85);
  } finally {
    video.removeAttribute('src');
    video.load();
    URL.revokeObjectURL(url);
  }
}
