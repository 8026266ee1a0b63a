// The bounds of the console's inputs, from the emulator's table of limits
// (GET /api/v1/limits): the page writes none of its own. An input names its limit with
// data-limit="speed"; loops over the points, the grade slots and the nozzles run to the
// limits' upper bounds.

export const limits = {}; // name -> {min, max, kind, unit, text, aboveMin}

let loaded = null;

// Asks for the table once it is had; a failed request is asked again the next time.
export function loadLimits(api) {
  if (!loaded) {
    loaded = api.get('/limits').then((answer) => {
      Object.assign(limits, answer.limits);
      applyLimits(document);
    }, (err) => {
      loaded = null;
      throw err;
    });
  }
  return loaded;
}

// Writes the bounds of every input under `root` that names a limit: min and max of a
// number or a range, the longest text of a text.
export function applyLimits(root) {
  for (const input of root.querySelectorAll('[data-limit]')) {
    const limit = limits[input.dataset.limit];
    if (!limit) continue;
    if (input.type === 'number' || input.type === 'range') {
      input.min = String(limit.min);
      input.max = String(limit.max);
      input.step = limit.kind === 'whole' ? '1' : 'any';
    } else {
      input.maxLength = limit.max;
    }
  }
}

// The upper bound of a limit.
export function most(name) {
  return limits[name].max;
}
