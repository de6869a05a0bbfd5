// A file field the page opens from its own scripts (click() or showPicker(),
// on a field that may not even be in the document) first asks, with a
// cancelable "tamlix-file-picker" event, whether the files the owner allowed
// an attachment are waiting for it. The agents' script, in its own world,
// cancels the event and fills the field; otherwise the picker opens as ever.
(function () {
  var proto = HTMLInputElement.prototype;
  if (proto.__tamlixPicker) return;
  var click = proto.click;
  var showPicker = proto.showPicker;
  function taken(input) {
    if (!input || String(input.type).toLowerCase() !== 'file') return false;
    var parked = !input.isConnected;
    var home = document.body || document.documentElement;
    if (parked) {
      if (!home) return false;
      input.hidden = true;
      home.appendChild(input);
    }
    var asked = new Event('tamlix-file-picker', { bubbles: true, cancelable: true, composed: true });
    var open = input.dispatchEvent(asked);
    if (parked) input.remove();
    return !open;
  }
  Object.defineProperty(proto, '__tamlixPicker', { value: true });
  proto.click = function () {
    if (taken(this)) return undefined;
    return click.apply(this, arguments);
  };
  if (typeof showPicker === 'function')
    proto.showPicker = function () {
      if (taken(this)) return undefined;
      return showPicker.apply(this, arguments);
    };
})();
