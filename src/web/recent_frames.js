// The frames the traffic strip starts with when the page opens: the emulator's journal of
// recent frames where it has one, otherwise what this page saw before a reload, kept in
// the browser session.
import { ApiError } from './api.js';
import { readFrame } from './frames.js';

export const RECENT_FRAMES = 200;
const STORE_KEY = 'vantor.frames';

// The last `limit` frames from GET /journal ({"entries": [...], "next": SEQ}, each entry
// as a frame event with its seq and time), newest first; null when the emulator has no
// journal (404).
export async function journalFrames(api, limit = RECENT_FRAMES) {
  let answer;
  try {
    // The journal pages from a seq on: the latest frames are those from its next seq less
    // the limit.
    const next = Number((await api.get('/journal?limit=1'))?.next) || 0;
    answer = await api.get(`/journal?since=${Math.max(0, next - limit)}&limit=${limit}`);
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return null;
    throw err;
  }
  const entries = Array.isArray(answer?.entries) ? answer.entries.slice(-limit) : [];
  // The checks' findings are listed apart; the strip keeps to frames and faults.
  return entries.filter((e) => e.dir !== 'check').map((e) => readFrame(e)).filter(Boolean)
    .sort((a, b) => (b.seq ?? 0) - (a.seq ?? 0));
}

// What this page stored in the browser session, newest first.
export function storedFrames() {
  let saved;
  try {
    saved = JSON.parse(sessionStorage.getItem(STORE_KEY) || '[]');
  } catch {
    return [];
  }
  return Array.isArray(saved) ? saved.slice(0, RECENT_FRAMES).map((f) => readFrame(f)).filter(Boolean) : [];
}

// Stores the newest frames; when the session's storage will not take them all (frames
// with long fields), the newest quarter, and otherwise nothing: the strip works the same,
// it only starts with fewer frames after a reload.
export function storeFrames(frames) {
  for (const count of [RECENT_FRAMES, RECENT_FRAMES / 4]) {
    try {
      sessionStorage.setItem(STORE_KEY, JSON.stringify(frames.slice(0, count)));
      return;
    } catch {
      // too large for the storage left, or storage switched off
    }
  }
  try {
    sessionStorage.removeItem(STORE_KEY);
  } catch {
    // storage switched off
  }
}

// The journal's frames when there is a journal, otherwise the stored ones (also when the
// journal fails: the strip is not worth a page without its forecourt).
export async function recentFrames(api) {
  let journal = null;
  try {
    journal = await journalFrames(api);
  } catch {
    journal = null;
  }
  return journal ?? storedFrames();
}
