// The Apps page mounted in a harness page as the main window mounts it, with
// the toast the page speaks through.
export async function mountApps(page) {
  await page.evaluate(async () => {
    const toast = document.createElement('div');
    toast.id = 'toast';
    const root = document.createElement('main');
    document.body.append(toast, root);
    const m = await import('/screens/apps.js');
    root.innerHTML = m.viewApps('');
    m.viewApps._pending(root);
  });
}

export const toastSays = (page, words) => page.waitForFunction((w) => document.getElementById('toast').textContent === w, words);
