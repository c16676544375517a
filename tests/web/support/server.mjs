// A static web server of the test's own on 127.0.0.1 and a free port,
// serving one folder as any plain static server would. `replaced` maps a
// path (such as "/texture.dat") to the bytes served in its stead, or to
// null for a file that is missing. `pageScript`, where given, is put at
// the start of each HTML page's head.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.dat': 'application/octet-stream',
};

export async function serveFolder(folder, replaced = {}, { pageScript } = {}) {
  const root = normalize(folder + sep);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    if (path in replaced) {
      if (replaced[path] === null) response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      else response.writeHead(200, { 'content-type': types[extname(path)] }).end(replaced[path]);
      return;
    }
    try {
      let body = await readFile(file);
      if (pageScript && extname(file) === '.html')
        body = body.toString('utf8').replace('<head>', `<head><script>${pageScript}</script>`);
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}
