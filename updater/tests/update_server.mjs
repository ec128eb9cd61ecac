// A small update server for the tests: serves files under ROOT on 127.0.0.1 (a port the system picks,
// printed as the first line), over https with CERT/KEY, or over plain http.
//   node update_server.mjs https ROOT CERT KEY      node update_server.mjs http ROOT
// A request for /a/b is answered from ROOT/a/b. Sidecar files steer the answer:
//   ROOT/a/b.status    the status code (default 200; 404 when the file is missing)
//   ROOT/a/b.location  a Location header (for redirects)
//   ROOT/a/b.chunked   send without Content-Length
// The body goes out in 16 KiB writes so that clients see it in several pieces. Every request is
// appended to ROOT/requests.log as one JSON line {method, path, accept}.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

const [mode, root, cert, key] = process.argv.slice(2);

function readOr(file, fallback) {
  try {
    return fs.readFileSync(file);
  } catch {
    return fallback;
  }
}

function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const entry = { method: req.method, path: url.pathname, accept: req.headers.accept ?? null };
  fs.appendFileSync(path.join(root, 'requests.log'), JSON.stringify(entry) + '\n');

  const file = path.join(root, decodeURIComponent(url.pathname));
  if (!file.startsWith(root + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  const body = readOr(file, null);
  const statusText = readOr(file + '.status', null);
  const status = statusText ? Number(String(statusText).trim()) : body ? 200 : 404;
  const headers = {};
  const location = readOr(file + '.location', null);
  if (location) headers.location = String(location).trim();
  const chunked = fs.existsSync(file + '.chunked');
  if (body && !chunked && status !== 204) headers['content-length'] = body.length;
  res.writeHead(status, headers);
  if (!body || status === 204) {
    res.end();
    return;
  }
  let offset = 0;
  const next = () => {
    if (offset >= body.length) {
      res.end();
      return;
    }
    res.write(body.subarray(offset, offset + 16384));
    offset += 16384;
    setImmediate(next);
  };
  next();
}

const server =
  mode === 'http'
    ? http.createServer(handle)
    : https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, handle);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
