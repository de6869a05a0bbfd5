// The password keeper's hands in a sign-in tab, run in the agents' own script
// world: finds login and one-time-code fields, types into them, presses a
// form's button, reads the title and text, presses a passkey button. Nothing
// it answers carries what was typed. Applied to one command; answers JSON text.
function (cmd) {
  function refs() {
    if (!window.__tamlixTmRefs) window.__tamlixTmRefs = { n: 0, m: new WeakMap(), a: {} };
    return window.__tamlixTmRefs;
  }
  function refOf(el) {
    var r = refs();
    var known = r.m.get(el);
    if (known) return known;
    r.n += 1;
    var ref = 'tm' + r.n;
    r.m.set(el, ref);
    r.a[ref] = new WeakRef(el);
    return ref;
  }
  function byRef(ref) {
    var held = refs().a[ref];
    var el = held && held.deref();
    if (!el || !el.isConnected) throw new Error('that field is not on the page any more');
    return el;
  }
  function shown(el) {
    var box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return false;
    var style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  }
  function inputs(scope) {
    return Array.prototype.filter.call((scope || document).querySelectorAll('input'), function (el) {
      return shown(el) && !el.disabled;
    });
  }
  function typeAttr(el) { return (el.getAttribute('type') || 'text').toLowerCase(); }
  function isPassword(el) { return el.tagName === 'INPUT' && (el.type || '').toLowerCase() === 'password'; }
  var otpName = /(otp|totp|2fa|mfa|one.?time|verification.?code|auth.?code|security.?code|^code$|^token$|two.?factor)/i;
  function isOtp(el) {
    var t = typeAttr(el);
    if (['text', 'number', 'tel', ''].indexOf(t) < 0) return false;
    if ((el.getAttribute('autocomplete') || '').trim().toLowerCase() === 'one-time-code') return true;
    return otpName.test(el.getAttribute('name') || '') || otpName.test(el.id || '');
  }
  function isUser(el) { return ['text', 'email', 'tel', ''].indexOf(typeAttr(el)) >= 0; }
  function hinted(list, hint) {
    if (hint === null || hint === undefined) return null;
    for (var i = 0; i < list.length; i++) {
      var el = list[i];
      if (el.getAttribute('name') === hint || el.id === hint || refOf(el) === hint) return el;
    }
    return null;
  }
  function formOf(el) {
    if (el.form) return el.form;
    for (var p = el.parentElement; p && p !== document.body; p = p.parentElement)
      if (p.querySelector('button, input[type=submit], [role=button]')) return p;
    return document.body;
  }
  function actionOf(form) {
    if (form.tagName === 'FORM') {
      var a = form.getAttribute('action');
      if (a) { try { return new URL(a, location.href).href; } catch (e) { /* the page's own address */ } }
    }
    return location.href;
  }
  function press(el) {
    el.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
    var box = el.getBoundingClientRect();
    var x = box.left + box.width / 2, y = box.top + box.height / 2;
    var kinds = [['pointerdown', 1], ['mousedown', 1], ['pointerup', 0], ['mouseup', 0]];
    kinds.forEach(function (k) {
      var init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0, buttons: k[1] };
      if (k[0].indexOf('pointer') === 0) {
        if (typeof PointerEvent === 'undefined') return;
        el.dispatchEvent(new PointerEvent(k[0], init));
      } else {
        el.dispatchEvent(new MouseEvent(k[0], init));
      }
    });
    el.click();
  }
  function tint(el) {
    var before = el.style.getPropertyValue('background-color');
    var priority = el.style.getPropertyPriority('background-color');
    el.style.setProperty('background-color', 'rgba(250, 236, 140, 0.55)', 'important');
    function undo(e) {
      if (!e.isTrusted) return;
      el.removeEventListener('input', undo, true);
      if (before) el.style.setProperty('background-color', before, priority);
      else el.style.removeProperty('background-color');
    }
    el.addEventListener('input', undo, true);
  }
  function controlOf(scope) {
    var all = scope.querySelectorAll('button, input[type=submit], input[type=image], [role=button]');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (!shown(el) || el.disabled) continue;
      if (el.tagName === 'BUTTON' && (el.getAttribute('type') || 'submit').toLowerCase() !== 'submit') continue;
      return el;
    }
    return null;
  }
  var ops = {
    ready: function () { return { ready: document.readyState, mark: !!window.__tamlixTmMark }; },
    mark: function () { window.__tamlixTmMark = true; return true; },
    find_login: function () {
      var passwords = inputs().filter(isPassword);
      var password = hinted(passwords, cmd.password_hint) || passwords[0];
      if (!password) return null;
      var form = formOf(password);
      var fields = inputs(form);
      var user = hinted(fields, cmd.username_hint);
      if (!user) {
        var before = fields.filter(function (el) {
          return (el.compareDocumentPosition(password) & Node.DOCUMENT_POSITION_FOLLOWING) && isUser(el) && !isOtp(el);
        });
        user = before.filter(function (el) { return /username|email/i.test(el.getAttribute('autocomplete') || ''); })[0] ||
          before[before.length - 1] || null;
      }
      var found = { form_ref: refOf(form), action_url: actionOf(form), password_ref: refOf(password) };
      if (user) found.username_ref = refOf(user);
      return found;
    },
    find_otp: function () {
      var all = inputs();
      for (var i = 0; i < all.length; i++) {
        if (!isOtp(all[i])) continue;
        var form = formOf(all[i]);
        if (inputs(form).some(isPassword)) continue;
        return { form_ref: refOf(form), action_url: actionOf(form), code_ref: refOf(all[i]) };
      }
      return null;
    },
    type: function () {
      var el = byRef(cmd.ref);
      if (el.tagName !== 'INPUT' && el.tagName !== 'TEXTAREA') throw new Error('that is not a text field');
      el.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
      el.focus();
      var proto = el.tagName === 'INPUT' ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, cmd.text === null || cmd.text === undefined ? '' : cmd.text);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      tint(el);
      return true;
    },
    submit: function () {
      var el = byRef(cmd.ref);
      var control = controlOf(el);
      if (control) press(control);
      else if (el.tagName === 'FORM') { if (el.requestSubmit) el.requestSubmit(); else el.submit(); }
      else throw new Error('the form has no button to press');
      return true;
    },
    title: function () { return document.title || ''; },
    text: function () {
      var t = (document.body && document.body.innerText) || '';
      t = t.replace(/[ \t]+/g, ' ').replace(/ *\n */g, '\n').replace(/\n{3,}/g, '\n\n').trim();
      return t.slice(0, 5000);
    },
    has_password: function () { return inputs().some(isPassword); },
    passkey_button: function () {
      var words = /\b(pass ?key|security key|face id|touch id|windows hello)\b/i;
      var all = document.querySelectorAll('button, a[href], [role=button], input[type=submit], input[type=button]');
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        if (!shown(el) || el.disabled) continue;
        var said = [el.getAttribute('aria-label') || '', el.getAttribute('title') || '', el.innerText || '',
          el.tagName === 'INPUT' ? el.value || '' : ''].join(' ');
        if (words.test(said)) { press(el); return true; }
      }
      return false;
    }
  };
  try {
    var op = ops[cmd && cmd.op];
    if (!op) return JSON.stringify({ error: 'unknown command' });
    var answer = op();
    return JSON.stringify(answer === undefined ? null : answer);
  } catch (e) {
    return JSON.stringify({ error: String((e && e.message) || 'failed').slice(0, 200) });
  }
}
