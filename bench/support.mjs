// What the benchmark scripts share: their command line, their statistics
// and the cutting of a long text into sized samples.

// `--name value` or `--name=value` for each name in `defaults`; the names in
// `wholeNumbers` take a whole number above 0. `--help`/`-h` sets help.
export function parseOptions(argv, defaults, wholeNumbers = ['rounds']) {
  const options = { ...defaults };
  for (let i = 0; i < argv.length; i += 1) {
    const [flag, inline] = argv[i].split('=', 2);
    if (flag === '--help' || flag === '-h') {
      options.help = true;
      continue;
    }
    const name = flag.startsWith('--') ? flag.slice(2) : '';
    if (!name || !(name in defaults)) throw new Error(`unknown option ${argv[i]} (try --help)`);
    const value = inline ?? argv[++i];
    if (wholeNumbers.includes(name)) {
      const n = Number(value);
      if (!Number.isInteger(n) || n < 1) throw new Error(`--${name} needs a whole number above 0`);
      options[name] = n;
    } else {
      options[name] = value;
    }
  }
  return options;
}

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// About `bytes` UTF-8 bytes from the start of the text (repeated as often as
// needed), cut at a line end so that no construct is torn in half.
export function takeBytes(text, bytes) {
  let all = text;
  while (Buffer.byteLength(all) < bytes) all += '\n\n' + text;
  let cut = Buffer.from(all).subarray(0, bytes).toString('utf8');
  const lineEnd = cut.lastIndexOf('\n');
  if (lineEnd > 0) cut = cut.slice(0, lineEnd + 1);
  return cut;
}
