// The page a phone opens first from the computer's link code: it checks that
// the link answers and readies the worker that shows her replies as
// notifications once the page is on the Home Screen.

const status = document.getElementById('pair-status');

async function check() {
  try {
    const response = await fetch('api/state', { cache: 'no-store', credentials: 'same-origin' });
    status.textContent = response.ok ? 'Your computer answered: the link works.'
      : `Your computer answered ${response.status}. Open the link again from Settings on the computer.`;
  } catch {
    status.textContent = 'Couldn\u2019t reach your computer. Check that the phone is on the same network, or on the overlay network.';
  }
  if ('serviceWorker' in navigator) {
    try {
      await navigator.serviceWorker.register('sw.js');
    } catch {
      // Without a worker the page still works; only notifications are missing.
    }
  }
}

check();
