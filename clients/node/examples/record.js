#!/usr/bin/env node
// Stands in for an Electron main process: records 10 s of everything the computer plays, minus the
// recorder's own sounds, to a WAV file.
//
//   node examples/record.js [out.wav]      (after npm run build; VESKO_HELPER: the helper's path)
'use strict';

const path = require('node:path');
const { once } = require('node:events');
const { finished } = require('node:stream/promises');

const { createWavWriter, probe, tap } = require('..'); // in an application: require('vesko-audio')

// In a packaged Electron app the helper ships next to the app's resources, outside the asar
// archive (a child process cannot be started from inside it):
//   path.join(process.resourcesPath, 'vesko-audio')
const helperPath = process.env.VESKO_HELPER ?? path.join(__dirname, '../../../build/src/vesko-audio');
// The recorder's own playback (its notification sounds, a monitor of the meeting) stays out of the
// recording. On macOS this is the app's bundle identifier; on Linux, the application.id its
// streams carry (or its binary's name).
const ownBundle = 'com.example.recorder';
const seconds = 10;

async function main() {
  const file = process.argv[2] ?? 'recording.wav';
  const { supported, permission } = await probe({ helperPath });
  if (!supported) throw new Error('system audio capture does not work on this system');
  if (permission === 'denied') console.warn('audio capture permission denied: the recording will be silent');

  const recording = tap({ helperPath, excludeBundles: [ownBundle] });
  recording.on('warning', (warning) => {
    // frames filled: zeros stand in for lost audio; server lost/back: the audio server restarted.
    console.warn(`vesko-audio: ${warning.message}${warning.frames ? ` (${warning.frames} frames)` : ''}`);
  });
  const { sampleRate } = await recording.started; // rejects with a HelperError: missing helper, unsupported, ...

  const wav = createWavWriter(file, { sampleRate });
  const wanted = seconds * sampleRate; // the timeline is wall-clock time: 10 s of samples is 10 s
  let frames = 0;
  try {
    for await (const chunk of recording) {
      const part = chunk.subarray(0, Math.min(chunk.length, wanted - frames));
      frames += part.length;
      if (!wav.write(part)) await once(wav, 'drain');
      if (frames >= wanted) break; // leaving the loop ends the helper
    }
  } finally {
    wav.end();
    await finished(wav);
  }
  await recording.stop(); // resolves once the helper has exited; rejects if the run failed
  console.log(`${file}: ${frames / sampleRate} s at ${sampleRate} Hz`);
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
