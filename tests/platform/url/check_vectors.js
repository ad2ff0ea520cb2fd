// Checks testdata/vectors.json against Node's WHATWG URL parser: every row with "error" must
// fail to parse, every other row must give its href and, where the row names them, host, port
// and path. A row marked "differs_from_node" says why Node gives something
// else (a later revision of the standard, or libidn2's stricter rules); it is printed, not counted. Run by hand (node check_vectors.js); the tests themselves never need Node.
'use strict';
const fs = require('fs');
const path = require('path');

const groups = JSON.parse(fs.readFileSync(path.join(__dirname, 'testdata', 'vectors.json'), 'utf8'));
let failures = 0;
for (const [group, rows] of Object.entries(groups)) {
  for (const row of rows) {
    const problems = [];
    let url = null;
    try {
      url = new URL(row.input);
    } catch (e) {
      if (!('error' in row)) problems.push('does not parse');
    }
    if (url && 'error' in row) problems.push(`parses as ${url.href}`);
    if (url && !('error' in row)) {
      const afterScheme = url.href.slice(url.protocol.length);
      const host = afterScheme.startsWith('//') ? url.hostname : null;
      const actual = {
        href: url.href,
        host,
        port: url.port === '' ? null : Number(url.port),
        path: url.pathname,
      };
      for (const key of ['href', 'host', 'port', 'path']) {
        if (key in row && row[key] !== actual[key]) {
          problems.push(`${key} ${JSON.stringify(actual[key])}, table ${JSON.stringify(row[key])}`);
        }
      }
    }
    if (problems.length && row.differs_from_node) {
      console.log(`${group}: ${JSON.stringify(row.input)}: ${problems.join('; ')} (${row.differs_from_node})`);
    } else if (problems.length) {
      failures += 1;
      console.log(`${group}: ${JSON.stringify(row.input)}: ${problems.join('; ')}`);
    }
  }
}
console.log(failures ? `${failures} rows differ` : 'all rows agree');
process.exit(failures ? 1 : 0);
