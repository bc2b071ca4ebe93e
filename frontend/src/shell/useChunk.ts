import { useEffect, useState, type ComponentType } from 'react';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loader = () => Promise<{ default: ComponentType<any> }>;

// Chunks already here, by their loader: a view mounted again shows at once.
const arrived = new WeakMap<Loader, ComponentType<unknown>>();

/**
 * The component of a chunk fetched on demand, or null while it is on its way. Used instead of
 * React.lazy under Suspense on the start-up road: once a Suspense fallback is up, React holds the
 * content back until the fallback has been on screen for 300 ms, which would delay the first view.
 * A chunk that cannot load throws from the render, as React.lazy does.
 */
export function useChunk<P>(load: () => Promise<{ default: ComponentType<P> }>, wanted = true): ComponentType<P> | null {
  const [component, setComponent] = useState<ComponentType<P> | null>(
    () => (arrived.get(load as Loader) as ComponentType<P> | undefined) ?? null,
  );
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);

  useEffect(() => {
    if (!wanted || component) return;
    let alive = true;
    load().then(
      (module) => {
        arrived.set(load as Loader, module.default as ComponentType<unknown>);
        if (alive) setComponent(() => module.default);
      },
      (error: unknown) => {
        if (alive) setFailure({ error });
      },
    );
    return () => {
      alive = false;
    };
  }, [load, wanted, component]);

  if (failure) throw failure.error;
  return component;
}
