// Picture in Picture for drawer tabs: a playing YouTube or Twitch video pops
// out when the owner stops seeing it and goes back in when he returns. Not a
// chain of event handlers but a reconciliation: every pass looks at what is
// (a video in Picture in Picture? is he looking?) and nudges it toward what
// should be. The head button pops any video out, or back in.
(function () {
  if (window.__tamlixPip) return;
  var DEFAULTS = { enabled: true, sites: { youtube: true, twitch: true }, triggerOnHidden: true, triggerOnBlur: false,
    requirePlaying: true, restoreOnReturn: true, delayMs: 0 };
  var settings = DEFAULTS;
  var host = location.hostname.toLowerCase();
  var within = function (domain) { return host === domain || host.slice(-(domain.length + 1)) === '.' + domain; };
  var site = within('youtube.com') || within('youtube-nocookie.com') ? 'youtube' : within('twitch.tv') ? 'twitch' : null;
  var ourVideo = null, userOwnsPiP = false, suppressed = false, awaySince = 0, attempts = 0;
  var appAway = false, heldUntil = 0, restoring = null, restoreAt = 0, lastAt = 0, closedWhileAway = false;
  var status = { state: 'idle', detail: '' };
  var trail = [];
  function note(what) {
    var last = trail[trail.length - 1];
    if (last && last.what === what && last.hidden === document.hidden) return;
    trail.push({ t: Date.now(), what: what, hidden: document.hidden, pip: !!pipVideo() });
    if (trail.length > 12) trail.shift();
  }
  function setStatus(state, detail) { status = { state: state, detail: detail || '' }; }
  function active() { return !!site && settings.enabled && !(settings.sites && settings.sites[site] === false); }
  function inPiP(v) {
    if (typeof v.webkitPresentationMode === 'string') return v.webkitPresentationMode === 'picture-in-picture';
    return document.pictureInPictureElement === v;
  }
  function pipVideo() {
    var el = document.pictureInPictureElement;
    if (el && el.tagName === 'VIDEO' && inPiP(el)) return el;
    var all = document.querySelectorAll('video');
    for (var i = 0; i < all.length; i += 1) if (inPiP(all[i])) return all[i];
    return null;
  }
  function candidates() {
    return Array.prototype.filter.call(document.querySelectorAll('video'), function (v) {
      return !v.ended && v.readyState >= 2 && v.videoWidth >= 160 && v.videoHeight >= 90;
    });
  }
  function area(v) { return v.videoWidth && v.videoHeight ? v.videoWidth * v.videoHeight : v.clientWidth * v.clientHeight; }
  function largest(list) { return list.reduce(function (best, v) { return !best || area(v) > area(best) ? v : best; }, null); }
  function choose(any) {
    var all = candidates();
    var playing = all.filter(function (v) { return !v.paused; });
    if (playing.length) return largest(playing);
    return any || !settings.requirePlaying ? largest(all) : null;
  }
  function unblock(v) {
    try { v.removeAttribute('disablepictureinpicture'); v.disablePictureInPicture = false; } catch (e) { /* left */ }
  }
  function popOut(v) {
    unblock(v);
    try {
      if (typeof v.webkitSetPresentationMode === 'function'
          && (typeof v.webkitSupportsPresentationMode !== 'function' || v.webkitSupportsPresentationMode('picture-in-picture'))) {
        v.webkitSetPresentationMode('picture-in-picture');
        return true;
      }
      if (document.pictureInPictureEnabled && typeof v.requestPictureInPicture === 'function') {
        v.requestPictureInPicture().catch(function (e) { setStatus('blocked', e && e.name ? e.name : 'refused'); });
        return true;
      }
      setStatus('unsupported', 'no PiP API on this video');
      return false;
    } catch (e) {
      setStatus('blocked', (e && e.name ? e.name : 'Error') + (e && e.message ? ': ' + e.message : ''));
      return true;
    }
  }
  function restore(v) {
    restoring = v;
    restoreAt = Date.now();
    note('restore');
    try {
      if (typeof v.webkitSetPresentationMode === 'function') v.webkitSetPresentationMode('inline');
      else if (document.exitPictureInPicture) document.exitPictureInPicture().catch(function () {});
    } catch (e) { /* asked again on the next pass */ }
    setStatus('inline', 'back in the tab');
  }
  function away() {
    if (!appAway && Date.now() < heldUntil) return false;
    if (settings.triggerOnHidden && (appAway || document.hidden)) return true;
    if (settings.triggerOnBlur && !document.hasFocus()) return true;
    return false;
  }
  function reconcile() {
    var playing = choose(false);
    if (playing && playing.currentTime > 0) lastAt = Math.floor(playing.currentTime);
    if (!active() || !(settings.triggerOnHidden || settings.triggerOnBlur)) return null;
    var here = !away();
    if (restoring && !inPiP(restoring)) restoring = null;
    else if (restoring && here && Date.now() - restoreAt > 1000) restore(restoring);
    var out = pipVideo();
    if (out && out !== restoring && out !== ourVideo && !userOwnsPiP) {
      if (here) { userOwnsPiP = true; note('claim:manual'); setStatus('manual', 'you opened PiP; auto-restore is off'); }
      else { ourVideo = out; note('claim:ours'); setStatus('pip', 'playing in Picture in Picture'); }
    }
    if (!out) {
      if (ourVideo) {
        if (!here) { suppressed = true; setStatus('idle', "you closed PiP; won't reopen until you return"); }
        ourVideo = null;
      }
      userOwnsPiP = false;
    }
    if (here) {
      awaySince = 0; attempts = 0; suppressed = false;
      if (ourVideo && inPiP(ourVideo) && settings.restoreOnReturn) { var v = ourVideo; ourVideo = null; restore(v); }
      return null;
    }
    if (!awaySince) awaySince = Date.now();
    if (out || suppressed || userOwnsPiP || attempts >= 6 || Date.now() - awaySince < (settings.delayMs || 0)) return null;
    var video = choose(false);
    if (!video) { setStatus('waiting', 'no playing video'); return null; }
    attempts += 1;
    note('enter#' + attempts);
    if (!popOut(video)) { attempts = 6; return null; }
    ourVideo = video;
    if (status.state !== 'blocked' && status.state !== 'unsupported')
      setStatus(attempts >= 6 ? 'blocked' : 'entering', attempts >= 6 ? 'the pop-out kept being refused' : 'asking for Picture in Picture');
    return video;
  }
  var handle = {
    configure: function (s) {
      var given = s || {};
      settings = Object.assign({}, DEFAULTS, given);
      settings.sites = Object.assign({}, DEFAULTS.sites, given.sites || {});
      reconcile();
    },
    away: function () {
      note('app:away');
      appAway = true;
      var asked = reconcile();
      return asked || ourVideo || pipVideo();
    },
    back: function () {
      note('app:back');
      appAway = false;
      heldUntil = Date.now() + 1500;
      reconcile();
    },
    hold: function () {
      note('app:hold');
      heldUntil = Date.now() + 1500;
    },
    toggle: function () {
      var out = pipVideo();
      if (out) { ourVideo = null; userOwnsPiP = false; restore(out); return { did: 'inline' }; }
      var video = choose(true);
      if (!video) return { did: 'none' };
      if (!popOut(video)) return { did: 'refused', why: status.detail };
      if (video.paused) { try { video.play().catch(function () {}); } catch (e) { /* played or not */ } }
      return { did: 'pip' };
    },
    status: function () {
      var out = pipVideo();
      return { site: site, active: active(), hasVideo: !!choose(true), inPiP: !!out, ours: !!ourVideo && ourVideo === out,
        lastAt: lastAt, status: status, trail: trail.slice() };
    },
  };
  Object.defineProperty(window, '__tamlixPip', { value: handle, configurable: false, writable: false });
  handle.configure(window.__tamlixPipSettings);
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) { appAway = false; heldUntil = 0; }
    reconcile();
  }, true);
  document.addEventListener('webkitvisibilitychange', function () { reconcile(); }, true);
  ['blur', 'focus', 'pageshow'].forEach(function (type) { window.addEventListener(type, reconcile, true); });
  ['webkitpresentationmodechanged', 'enterpictureinpicture', 'leavepictureinpicture'].forEach(function (type) {
    document.addEventListener(type, reconcile, true);
  });
  setInterval(reconcile, 500);
  function watchVideos() {
    if (!site) return reconcile();
    var unblockAll = function () {
      document.querySelectorAll('video').forEach(function (v) { if (v.readyState >= 1) unblock(v); });
    };
    unblockAll();
    new MutationObserver(unblockAll).observe(document.documentElement, { childList: true, subtree: true });
    document.addEventListener('loadedmetadata', function (e) { if (e.target && e.target.tagName === 'VIDEO') unblock(e.target); }, true);
    reconcile();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchVideos);
  else watchVideos();
})();
