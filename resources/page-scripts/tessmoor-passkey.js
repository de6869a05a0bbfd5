// Stands in for the page's navigator.credentials, in the page's own world, so
// a passkey request waits as one pending request that the keeper reads and
// answers. Every command first puts the stand-in back in place. Applied to one
// command; answers JSON text.
function (cmd) {
  var W = window;
  function b64(buf) {
    var bytes = buf instanceof ArrayBuffer ? new Uint8Array(buf) : new Uint8Array(buf.buffer, buf.byteOffset, buf.byteLength);
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  function unb64(text) {
    if (text === null || text === undefined) return null;
    var t = String(text).replace(/-/g, '+').replace(/_/g, '/');
    while (t.length % 4) t += '=';
    var s = atob(t), out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out.buffer;
  }
  function plain(v) {
    if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) return b64(v);
    if (Array.isArray(v)) return v.map(plain);
    if (v && typeof v === 'object') {
      var o = {};
      Object.keys(v).forEach(function (k) { if (k !== 'signal') o[k] = plain(v[k]); });
      return o;
    }
    return v;
  }
  function credentialOf(j) {
    var r = j.response || {};
    var response = { clientDataJSON: unb64(r.clientDataJSON) };
    if (r.attestationObject !== undefined) {
      response.attestationObject = unb64(r.attestationObject);
      response.getTransports = function () { return r.transports || []; };
      response.getAuthenticatorData = function () { return unb64(r.authenticatorData); };
      response.getPublicKey = function () { return unb64(r.publicKey); };
      response.getPublicKeyAlgorithm = function () { return r.publicKeyAlgorithm; };
    } else {
      response.authenticatorData = unb64(r.authenticatorData);
      response.signature = unb64(r.signature);
      response.userHandle = unb64(r.userHandle);
    }
    return {
      id: j.id, rawId: unb64(j.rawId || j.id), type: 'public-key',
      authenticatorAttachment: j.authenticatorAttachment || null,
      getClientExtensionResults: function () { return j.clientExtensionResults || {}; },
      toJSON: function () { return j; }, response: response
    };
  }
  function state() {
    var s = W.__tamlixTmPasskey;
    if (s) return s;
    s = { n: 0, p: null, real: null, ask: null, get: null, create: null };
    Object.defineProperty(W, '__tamlixTmPasskey', { value: s, enumerable: false });
    var proto = W.CredentialsContainer && W.CredentialsContainer.prototype;
    s.real = proto ? { get: proto.get, create: proto.create } : null;
    s.ask = function (type, container, o) {
      if (!o || !o.publicKey || o.mediation === 'conditional') {
        var real = s.real && s.real[type];
        if (!real) return Promise.reject(new DOMException('Not supported here', 'NotSupportedError'));
        return real.call(container, o);
      }
      return new Promise(function (resolve, reject) {
        if (s.p) s.p.reject(new DOMException('A newer request replaced this one', 'AbortError'));
        s.n += 1;
        var request = { id: 'pk' + s.n, type: type, options: plain(o.publicKey), read: false, resolve: resolve, reject: reject };
        s.p = request;
        if (o.signal) o.signal.addEventListener('abort', function () {
          if (s.p !== request) return;
          s.p = null;
          reject(new DOMException('The request was aborted', 'AbortError'));
        });
        setTimeout(function () {
          if (s.p !== request || request.read) return;
          try { W.webkit.messageHandlers.tamlixPasskey.postMessage(type); } catch (e) { /* nobody to tell */ }
        }, 1500);
      });
    };
    s.get = function (o) { return s.ask('get', this, o); };
    s.create = function (o) { return s.ask('create', this, o); };
    var before = W.__tamlixPasskeyCancel;
    W.__tamlixPasskeyCancel = function () {
      if (s.p) {
        var p = s.p;
        s.p = null;
        p.reject(new DOMException('The passkey was not used.', 'NotAllowedError'));
      }
      if (typeof before === 'function') before();
    };
    return s;
  }
  function place(s) {
    var proto = W.CredentialsContainer && W.CredentialsContainer.prototype;
    if (proto) {
      if (proto.get !== s.get) proto.get = s.get;
      if (proto.create !== s.create) proto.create = s.create;
    }
    var c = navigator.credentials;
    if (!c) {
      var stand = { get: s.get, create: s.create };
      try { Object.defineProperty(Navigator.prototype, 'credentials', { get: function () { return stand; }, configurable: true }); } catch (e) { /* left as it is */ }
    } else {
      if (Object.prototype.hasOwnProperty.call(c, 'get') && c.get !== s.get) c.get = s.get;
      if (Object.prototype.hasOwnProperty.call(c, 'create') && c.create !== s.create) c.create = s.create;
    }
  }
  var s = state();
  place(s);
  var op = cmd && cmd.op;
  if (op === 'install') {
    if (typeof W.__tamlixPasskeyReplay === 'function') W.__tamlixPasskeyReplay();
    return JSON.stringify(true);
  }
  if (op === 'pending') {
    if (!s.p) return JSON.stringify(null);
    s.p.read = true;
    return JSON.stringify({ id: s.p.id, type: s.p.type, options: s.p.options });
  }
  if (op === 'respond') {
    var p = s.p;
    if (!p || p.id !== cmd.id) return JSON.stringify(false);
    s.p = null;
    var names = ['NotAllowedError', 'AbortError', 'InvalidStateError', 'SecurityError', 'NotSupportedError'];
    if (cmd.error || !cmd.credential) {
      var name = names.indexOf(cmd.error) >= 0 ? cmd.error : 'NotAllowedError';
      setTimeout(function () { p.reject(new DOMException('The operation was not allowed', name)); }, 0);
    } else {
      var made = credentialOf(cmd.credential);
      setTimeout(function () { p.resolve(made); }, 0);
    }
    return JSON.stringify(true);
  }
  return JSON.stringify(null);
}
