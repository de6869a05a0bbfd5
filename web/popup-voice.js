// Dictation in the strip. A voice summon (her double-tap away from her page,
// the "listen" link, the dictation key from another program) starts a take
// whose words the composer shows as he says them; the dictation key again, or
// Enter, stops it and sends them. Put away, the strip throws its take away.

import { invoke, onCoreEvent } from './lib.js';
import {
  attachLiveComposer, cancelListening, onVoiceChange, refreshVoiceStatus, startListening, toggleListening, voiceState,
} from './voice.js';

export function mountStripVoice(strip) {
  // A take sent from here takes the files he attached on her page with it.
  const submit = async () => {
    const files = await invoke('page_attachments_take').catch(() => []);
    return strip.send({ files: Array.isArray(files) ? files : [] });
  };
  attachLiveComposer(strip.input, { submit, changed: () => strip.wordsChanged() });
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
