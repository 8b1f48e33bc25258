/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { defineConfig, type Plugin, type Rolldown } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// The licences of the fonts and drawings the page carries, shipped beside it as one text file
// that the document names.
const NOTICES: [string, string][] = [
  ['Inter (the body face)', 'node_modules/@fontsource/inter/LICENSE'],
  ['DM Serif Display (the display face)', 'node_modules/@fontsource/dm-serif-display/LICENSE'],
  ['Lucide icons (the line drawings)', 'node_modules/lucide-static/LICENSE'],
  ['Simple Icons (the Discord mark)', 'node_modules/simple-icons/LICENSE.md'],
  ['three (the 3D models)', 'node_modules/three/LICENSE'],
  ['skinview3d (the 3D player preview)', 'node_modules/skinview3d/LICENSE'],
  ['skinview-utils (skin and cape textures of the 3D player preview)', 'node_modules/skinview-utils/LICENSE'],
];

function thirdPartyNotices(): Plugin {
  let fileName = '';
  return {
    name: 'third-party-notices',
    apply: 'build',
    buildStart() {
      const rule = '-'.repeat(72);
      const source = NOTICES.map(([what, file]) => `${what}\n\n${readFileSync(file, 'utf8').trim()}\n`).join(`\n${rule}\n\n`);
      const hash = createHash('sha256').update(source).digest('hex').slice(0, 8);
      fileName = `assets/third-party-notices-${hash}.txt`;
      this.emitFile({ type: 'asset', fileName, source });
    },
    transformIndexHtml: () => [{ tag: 'link', attrs: { rel: 'license', href: `/${fileName}` }, injectTo: 'head' }],
  };
}

// The first screen's code (the start module's chunk and every chunk and style sheet it
// imports) is fetched while the page's settings are still being read: the start module waits
// for them before it imports its code.
function preloadFirstScreen(): Plugin {
  return {
    name: 'preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunks = new Map<string, Rolldown.OutputChunk>();
        for (const file of Object.values(ctx.bundle ?? {})) if (file.type === 'chunk') chunks.set(file.fileName, file);
        const boot = [...chunks.values()].find((c) => c.facadeModuleId?.endsWith('/src/boot.ts'));
        if (!boot) return [];
        const scripts = new Set<string>();
        const sheets = new Set<string>();
        const visit = (chunk: Rolldown.OutputChunk) => {
          if (scripts.has(chunk.fileName)) return;
          scripts.add(chunk.fileName);
          for (const css of chunk.viteMetadata?.importedCss ?? []) sheets.add(css);
          for (const name of chunk.imports) {
            const next = chunks.get(name);
            if (next) visit(next);
          }
        };
        visit(boot);
        const listed = (f: string) => html.includes(`"/${f}"`);
        return [
          ...[...scripts].filter((f) => !listed(f)).map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const })),
          ...[...sheets].map((f) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const })),
        ];
      },
    },
  };
}

// The modules the start imports (boot.ts's static imports, all the way down, less what main.ts
// already holds) in one chunk: one request where there were forty, each of which cost the web
// view more than its bytes. boot.ts itself stays apart: it awaits modules it loads later that
// import from this chunk, so the chunk must have run by then (in it, the wait never ends).
function firstScreenChunk() {
  let modules: Set<string> | undefined;
  const reach = (ctx: Rolldown.ChunkingContext, start: string) => {
    const seen = new Set<string>();
    const todo = [start];
    while (todo.length) {
      const id = todo.pop()!;
      if (seen.has(id)) continue;
      seen.add(id);
      todo.push(...(ctx.getModuleInfo(id)?.importedIds ?? []));
    }
    return seen;
  };
  return (id: string, ctx: Rolldown.ChunkingContext) => {
    if (!modules) {
      const src = new URL('src/', import.meta.url).pathname;
      const main = reach(ctx, `${src}main.ts`);
      modules = new Set([...reach(ctx, `${src}boot.ts`)].filter((m) => m !== `${src}boot.ts` && !main.has(m)));
    }
    return modules.has(id) ? 'first-screen' : null;
  };
}

// The output is embedded into the program under the keys "/index.html" and
// "/assets/<name>-<hash>.<ext>", so every file keeps that shape and nothing is inlined.
export default defineConfig({
  plugins: [svelte(), svelteTesting(), thirdPartyNotices(), preloadFirstScreen()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: { groups: [{ name: firstScreenChunk(), includeDependenciesRecursively: false }] },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/lib/testing/setup.ts'],
    // The first import of a module transforms it: a test that imports every screen can spend a
    // minute on that on a loaded two-core machine. The limit only catches a hang.
    testTimeout: 120000,
    // Worker threads, each keeping one environment for all its files: a fresh jsdom for every
    // file cost more than the tests themselves. The set-up file gives each file fresh modules,
    // empty storage and none of the earlier files' window listeners. (The VM-context pools don't
    // hold: spies on window miss what the modules do.)
    pool: 'threads',
    isolate: false,
    // ctest runs the page's tests beside the others: a few workers, at most half the cores, keep
    // each one answering within the pool's start time-out on a small machine.
    maxWorkers: Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2))),
  },
});
