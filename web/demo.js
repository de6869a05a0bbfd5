// The demo: whether it can be shown from this copy (the page's
// data-demo-available), its ribbon and short walkthrough inside the demo
// copy, and "Show the demo", which starts the demo copy beside this one.

import { invoke, esc, errText, toast, styleSheetReady, DEMO_STATE_EVENT } from './lib.js';

const SHEET = 'demo.css';
const SAMPLE = 'make the juniper flowers wedding flyer print-ready';

let started = false;

function ribbonHTML() {
  return '<div class="demo-ribbon" id="demoRibbon" role="status">'
    + '<span>You\u2019re in the Tamlix demo: five made-up projects, nothing of yours.</span> '
    + '<button class="btn tiny" id="demoLeave" type="button">leave the demo</button></div>';
}

function tourHTML() {
  return '<div class="demo-tour panel" id="demoTour" role="dialog" aria-label="demo walkthrough">'
    + '<p><b>Try it:</b> ask Dovrin to ' + esc(SAMPLE) + ', or ask her what\u2019s going on.</p>'
    + '<p>She hands the flyer to the Juniper Flowers agent; watch its progress on the Overview.</p>'
    + '<div class="row"><button class="btn tiny" id="demoTourPopup" type="button">show me the popup</button> '
    + '<button class="btn tiny" id="demoTourDone" type="button">got it</button> '
    + '<button class="btn tiny" id="demoTourLeave" type="button">leave the demo</button></div></div>';
}

// "leave the demo" (the ribbon, the walkthrough, the app menu's route
// #/leave-demo): the demo copy removes its made-up HQ and quits.
export async function leaveDemo() {
  try {
    await invoke('demo_leave');
  } catch (err) {
    toast('couldn\u2019t leave the demo: ' + errText(err));
  }
}

function addOnce(html, id) {
  if (document.getElementById(id)) return document.getElementById(id);
  document.body.insertAdjacentHTML('beforeend', html);
  return document.getElementById(id);
}

// The panes stand above the walkthrough's card, as high as it is drawn.
function giveRoomTo(card) {
  const root = document.documentElement;
  const measure = () => root.style.setProperty('--demo-tour-h', `${Math.ceil(card.getBoundingClientRect().height)}px`);
  root.setAttribute('data-demo-tour', '1');
  measure();
  if (typeof ResizeObserver === 'function') new ResizeObserver(measure).observe(card);
}

// Reads the demo's state once the page stands: the flag other screens read,
// and in the demo copy its ribbon and, when asked for, its walkthrough.
export async function initDemo() {
  if (started) return;
  started = true;
  let state = { available: false, active: false, tour: false };
  try {
    state = await invoke('demo_state');
  } catch (err) {
    console.warn('demo_state:', err);
  }
  const root = document.documentElement;
  root.setAttribute('data-demo-available', state.available ? '1' : '0');
  window.dispatchEvent(new Event(DEMO_STATE_EVENT));
  if (!state.active) return;
  // Put in once their sheet is there, so neither is drawn unstyled.
  await styleSheetReady(SHEET);
  root.setAttribute('data-demo', '1');
  const ribbon = addOnce(ribbonHTML(), 'demoRibbon');
  ribbon.querySelector('#demoLeave').addEventListener('click', leaveDemo);
  if (!state.tour) return;
  const tour = addOnce(tourHTML(), 'demoTour');
  giveRoomTo(tour);
  tour.querySelector('#demoTourPopup').addEventListener('click', () => { invoke('tour_summon').catch(() => {}); });
  tour.querySelector('#demoTourDone').addEventListener('click', () => {
    tour.remove();
    root.removeAttribute('data-demo-tour');
  });
  tour.querySelector('#demoTourLeave').addEventListener('click', leaveDemo);
}

// "Show the demo" (the route #/demo): lays the demo out and opens it.
export async function showDemo() {
  if (document.documentElement.getAttribute('data-demo') === '1') {
    toast('this is the demo already');
    return;
  }
  toast('opening the demo\u2026 it comes up in a window of its own');
  try {
    await invoke('demo_launch');
    toast('the demo is open: your own HQ and settings are untouched');
  } catch (err) {
    toast('couldn\u2019t open the demo: ' + errText(err));
  }
}
