// A page that hides itself until its first animation frame gets no frame from
// WebKit while it loads with nothing to paint: such a frame is promised within
// 100 ms, until a real frame has come or the document is complete.
(function () {
  if (window.__tamlixFirstFrame) return;
  if (typeof window.requestAnimationFrame !== 'function') return;
  var nativeRequest = window.requestAnimationFrame.bind(window);
  var nativeCancel = window.cancelAnimationFrame.bind(window);
  var live = false;
  var timers = new Map();
  Object.defineProperty(window, '__tamlixFirstFrame', { value: true, configurable: false, writable: false });
  window.requestAnimationFrame = function (callback) {
    if (live || document.readyState === 'complete') return nativeRequest(callback);
    var done = false;
    var id = 0;
    var timer = 0;
    id = nativeRequest(function (at) {
      live = true;
      if (done) return;
      done = true;
      clearTimeout(timer);
      timers.delete(id);
      callback(at);
    });
    timer = setTimeout(function () {
      if (done) return;
      done = true;
      nativeCancel(id);
      timers.delete(id);
      callback(performance.now());
    }, 100);
    timers.set(id, timer);
    return id;
  };
  window.cancelAnimationFrame = function (id) {
    if (timers.has(id)) {
      clearTimeout(timers.get(id));
      timers.delete(id);
    }
    nativeCancel(id);
  };
})();
