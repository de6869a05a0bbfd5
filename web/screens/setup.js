// The set-up screen: the walkthrough (no step, "welcome", "replay"), the
// feature tour ("tour"), and single step cards: "memory", "import" and the
// brain step for any other step. The view returns markup and leaves its
// wiring in `_pending`, which the router runs with #view.

import { optional } from '../optional.js';

function brokenCardHTML() {
  return '<div class="rootcard-wrap"><div class="rootcard panel"><p>This page would not open.</p>'
    + '<div class="row"><a class="btn" href="#/overview">Overview</a></div></div></div>';
}

// A step card that another module draws: its own view's markup and wiring.
async function mountOther(root, name, fnName, alone) {
  const mod = await optional(name);
  const view = mod && mod[fnName];
  if (typeof view !== 'function') {
    root.innerHTML = brokenCardHTML();
    return;
  }
  try {
    root.innerHTML = `<div class="setup-alone">${view()}</div>`;
    if (alone) {
      view.onStaged = null;
      view.onDone = null;
      view.onLooked = null;
    }
    const pending = view._pending;
    if (typeof pending === 'function') {
      view._pending = null;
      await pending(root.firstElementChild);
    }
  } catch (err) {
    console.error(`${name}:`, err);
    root.innerHTML = brokenCardHTML();
  }
}

export function viewSetup(step) {
  const key = step === undefined || step === null || step === '' ? 'welcome' : String(step);
  viewSetup._pending = async (root) => {
    if (key === 'welcome' || key === 'replay') {
      const walk = await import('../onboarding.js');
      if (key === 'replay') {
        walk.resetWalkthrough();
        history.replaceState(history.state, '', '#/setup');
      }
      await walk.mountWalkthrough(root);
      return;
    }
    if (key === 'tour') {
      const tour = await import('../onboarding-tour.js');
      await tour.startTour(0);
      return;
    }
    if (key === 'memory') return mountOther(root, 'memory-ui', 'viewSetupMemory', true);
    if (key === 'import') return mountOther(root, 'history-import', 'viewSetupImport', true);
    const walk = await import('../onboarding.js');
    walk.mountBrainStep(root.querySelector('[data-setup-brain]') || root, { embedded: false });
  };
  if (key === 'welcome' || key === 'replay') return '<div class="setup-walk" data-setup-walk></div>';
  if (key === 'brain' || !['tour', 'memory', 'import'].includes(key)) return '<div class="setup-alone" data-setup-brain></div>';
  return '<div class="setup-alone"></div>';
}
