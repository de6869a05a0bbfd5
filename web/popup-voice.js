// Dictation in the strip. A voice summon (her double-tap away from her page,
// the "listen" link, the dictation key from another program) starts a take
// whose words the composer shows as he says them; the dictation key again, or
// Enter, stops it and sends them. Put away, the strip throws its take away.

import { onCoreEvent } from './lib.js';
import {
  attachLiveComposer, cancelListening, onVoiceChange, refreshVoiceStatus, startListening, toggleListening, voiceState,
} from './voice.js';

export function mountStripVoice(strip) {
  attachLiveComposer(strip.input, { submit: () => strip.send(), changed: () => strip.wordsChanged() });
  onVoiceChange(({ listening }) => strip.setListening(listening));
  // Enter while he talks ends the take: its last words, then the message goes.
  strip.input.form.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing || !voiceState().listening) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    toggleListening();
  }, true);
  onCoreEvent('dovrin://dictation-key', () => { toggleListening(); });
  refreshVoiceStatus();
  return {
    listen: () => startListening(),
    cancel: () => cancelListening(),
  };
}
