// Components whose code loads the first time they are shown, so the first screen doesn't carry
// the code of every dialog and page the launcher has.
import type { Component } from 'svelte';
import Later from '../components/Later.svelte';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loader = () => Promise<{ default: Component<any> }>;

export interface LaterCode {
  // The component once its code is there.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  ready(): Component<any> | null;
  // Loads the code once; a failed load is logged, answers null, and the next call tries again.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  load(): Promise<Component<any> | null>;
}

export function laterCode(load: Loader): LaterCode {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let component: Component<any> | null = null;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let pending: Promise<Component<any> | null> | null = null;
  return {
    ready: () => component,
    load() {
      if (component) return Promise.resolve(component);
      pending ??= load().then(
        (m) => (component = m.default),
        (failure) => {
          pending = null;
          console.warn('A part of the page could not be loaded', failure);
          return null;
        },
      );
      return pending;
    },
  };
}

// A component that stands for the one the code gives: it takes the same props and shows it as
// soon as its code is there.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function later(code: LaterCode): Component<any> {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  return (anchor, props) => Later(anchor, { code, props: props as Record<string, any> });
}
