// A loopback stand-in for one outside service: JSON fixtures and scripted routes, 404 for
// anything else, a log of every request with its body, and switches to answer 503 or to close
// the port.
import { createServer } from 'node:http';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';

function jsonFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    return e.isDirectory() ? jsonFiles(path) : e.name.endsWith('.json') ? [path] : [];
  });
}

export class FakeService {
  // fixtures: a folder whose file v1/a/b.json answers GET /v1/a/b.
  constructor(name, { fixtures } = {}) {
    this.name = name;
    this.routes = new Map();
    this.log = [];
    this.state = 'ok';
    this.sockets = new Set();
    if (fixtures && existsSync(fixtures))
      for (const file of jsonFiles(fixtures)) {
        const path = '/' + relative(fixtures, file).replace(/\.json$/, '');
        this.json(path, JSON.parse(readFileSync(file, 'utf8')));
      }
    this.server = createServer((req, res) => this.#serve(req, res));
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
  }

  async start() {
    const listen = () =>
      new Promise((resolve, reject) => {
        this.server.once('error', reject);
        this.server.listen(this.port ?? 0, '127.0.0.1', () => {
          this.server.off('error', reject);
          resolve();
        });
      });
    // Opened again on its own port after a close: meanwhile a connection of another test may
    // have been given that port as its own, and holds it until it ends.
    for (let tries = 0; ; tries++) {
      try {
        await listen();
        break;
      } catch (e) {
        if (e.code !== 'EADDRINUSE' || this.port === undefined || tries >= 100) throw e;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }

  // Answers GET (and HEAD) of path with this JSON and status. A function is called with
  // (request, body text) and returns {status, body}, or {status, bytes} for a raw body, sent
  // in two halves `pause` ms apart when given.
  json(path, value, status = 200) {
    this.routes.set(path, typeof value === 'function' ? value : () => ({ status, body: value }));
  }

  // 'ok' serves, '503' answers every request with 503, 'close' shuts the port (open
  // connections too, so reused ones fail as well).
  async mode(state) {
    const wasClosed = this.state === 'close';
    this.state = state;
    if (state === 'close' && !wasClosed) {
      const closed = new Promise((r) => this.server.close(r));
      for (const s of this.sockets) s.destroy();
      await closed;
    } else if (state !== 'close' && wasClosed) {
      await this.start();
    }
  }

  requests(path) {
    return this.log.filter((r) => r.path === path);
  }

  async waitForRequest(path, timeout = 10000) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      const found = this.requests(path);
      if (found.length) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`${this.name}: no request for ${path}; saw ${this.log.map((r) => r.path).join(', ')}`);
  }

  async stop() {
    if (this.state === 'close') return;
    this.state = 'close';
    const closed = new Promise((r) => this.server.close(r));
    for (const s of this.sockets) s.destroy();
    await closed;
  }

  #sendBytes(res, { status = 200, bytes, pause = 0 }) {
    res.writeHead(status, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
    if (!pause) return res.end(bytes);
    const half = Math.floor(bytes.length / 2);
    res.write(bytes.subarray(0, half));
    setTimeout(() => res.end(bytes.subarray(half)), pause);
  }

  #serve(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const body = Buffer.concat(chunks).toString('utf8');
      this.log.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      let status = 404;
      let answer = { error: 'not found' };
      if (this.state === '503') {
        status = 503;
        answer = { error: 'unavailable' };
      } else if (this.routes.has(url.pathname)) {
        const reply = this.routes.get(url.pathname)(req, body);
        if (reply.bytes) return this.#sendBytes(res, reply);
        ({ status, body: answer } = reply);
      }
      const text = JSON.stringify(answer ?? null);
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(req.method === 'HEAD' ? undefined : text);
    });
  }
}
