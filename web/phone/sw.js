// The phone page's worker: a push from the computer ({unread, title, body})
// becomes a notification and the icon's badge, and tapping it opens the
// conversation.

self.addEventListener('push', (event) => {
  let data = {};
  try {
    data = event.data ? event.data.json() : {};
  } catch {
    data = { body: event.data ? event.data.text() : '' };
  }
  const title = typeof data.title === 'string' && data.title ? data.title : 'Dovrin';
  const body = typeof data.body === 'string' ? data.body : '';
  const unread = Number.isInteger(data.unread) && data.unread >= 0 ? data.unread : null;
  const badge = unread === null || !self.navigator.setAppBadge ? Promise.resolve()
    : (unread ? self.navigator.setAppBadge(unread) : self.navigator.clearAppBadge()).catch(() => {});
  event.waitUntil(Promise.all([
    badge,
    self.registration.showNotification(title, { body, tag: 'dovrin-reply', renotify: true }),
  ]));
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  const home = new URL('./', self.registration.scope).href;
  event.waitUntil((async () => {
    const open = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
    for (const client of open) {
      if (client.url.startsWith(home) && 'focus' in client) return client.focus();
    }
    return self.clients.openWindow(home);
  })());
});
