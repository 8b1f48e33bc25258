// @vitest-environment node
// The page draws its own form controls: a menu is the page's drop-down (a styled field whose open
// list is the page's, never the engine's white menu), and a slider's track fills up to its thumb
// like every other slider's.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { compile } from 'svelte/compiler';
import { describe, expect, it } from 'vitest';

const SRC = dirname(fileURLToPath(import.meta.url));

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

// Every opening tag of the name in the page's components, with the file it is in.
function tags(name: string): { file: string; tag: string }[] {
  return walk(SRC)
    .filter((f) => f.endsWith('.svelte'))
    .flatMap((file) => {
      const markup = readFileSync(file, 'utf8').replace(/<script[\s\S]*?<\/script>|<style[\s\S]*?<\/style>/g, '');
      // Attribute values may hold '>' inside braces; a tag ends at the first '>' outside them.
      const found: { file: string; tag: string }[] = [];
      for (let at = markup.indexOf(`<${name}`); at >= 0; at = markup.indexOf(`<${name}`, at + 1)) {
        let depth = 0;
        let end = at;
        for (; end < markup.length; end++) {
          if (markup[end] === '{') depth++;
          else if (markup[end] === '}') depth--;
          else if (markup[end] === '>' && depth === 0) break;
        }
        found.push({ file: relative(SRC, file), tag: markup.slice(at, end + 1) });
      }
      return found;
    });
}

describe("the page's own controls", () => {
  it("every menu is the page's drop-down, a styled field", () => {
    const own = join('components', 'Select.svelte');
    expect(tags('select').filter(({ file }) => file !== own).map(({ file }) => file)).toEqual([]);
    const menus = tags('Select');
    expect(menus.length).toBeGreaterThan(0);
    expect(menus.filter(({ tag }) => !/\bclass="[^"]*\bfield\b/.test(tag)).map(({ file }) => file)).toEqual([]);
  });

  // The select now sits inside the drop-down's component, where a page's own scoped rules can't
  // reach it: a rule left naming it would silently drop that page's widths and heights.
  it("every page's rules for its drop-downs still reach them", () => {
    const files = [...new Set(tags('Select').map(({ file }) => file))];
    const unused = files.flatMap((file) =>
      compile(readFileSync(join(SRC, file), 'utf8'), { filename: file, generate: false })
        .warnings.filter((w) => w.code === 'css_unused_selector')
        .map((w) => `${file}: ${w.message.split('\n')[0]}`),
    );
    expect(unused).toEqual([]);
  });

  it('every slider fills its track up to the thumb', () => {
    const sliders = tags('input').filter(({ tag }) => /type="range"/.test(tag));
    expect(sliders.length).toBeGreaterThan(0);
    expect(sliders.filter(({ tag }) => !/style:--fill=\{rangeFill\(/.test(tag)).map(({ file }) => file)).toEqual([]);
  });
});
