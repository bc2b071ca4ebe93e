import { afterEach, expect, it, vi } from 'vitest';
import { Component, type ReactNode } from 'react';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { useChunk } from './useChunk';

afterEach(cleanup);

const Hello = ({ name }: { name: string }) => <p>hello {name}</p>;

function Host({ load, wanted = true }: { load: () => Promise<{ default: typeof Hello }>; wanted?: boolean }) {
  const Loaded = useChunk(load, wanted);
  // eslint-disable-next-line react-hooks/static-components -- the chunk's component, kept in state: the same one on every render
  return Loaded ? <Loaded name="ada" /> : <p>waiting</p>;
}

class Catch extends Component<{ children: ReactNode }, { error: unknown }> {
  state = { error: null as unknown };
  static getDerivedStateFromError(error: unknown) {
    return { error };
  }
  render() {
    return this.state.error ? <p>failed: {String(this.state.error)}</p> : this.props.children;
  }
}

it('fetches only when wanted, renders the chunk once here, and shows it at once on the next mount', async () => {
  const load = vi.fn(() => Promise.resolve({ default: Hello }));
  const { rerender, unmount } = render(<Host load={load} wanted={false} />);
  expect(screen.getByText('waiting')).toBeTruthy();
  expect(load).not.toHaveBeenCalled();
  rerender(<Host load={load} />);
  await waitFor(() => expect(screen.getByText('hello ada')).toBeTruthy());
  unmount();
  render(<Host load={load} />);
  expect(screen.getByText('hello ada')).toBeTruthy();
  expect(load).toHaveBeenCalledTimes(1);
});

it('a chunk that cannot load fails the render like React.lazy', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const load = () => Promise.reject(new Error('chunk gone'));
  render(
    <Catch>
      <Host load={load} />
    </Catch>,
  );
  await waitFor(() => expect(screen.getByText('failed: Error: chunk gone')).toBeTruthy());
});
