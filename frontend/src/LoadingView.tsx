/** Full-window placeholder shown while the page decides what to show. */
export function LoadingView() {
  return (
    <div className="flex h-screen w-screen items-center justify-center bg-background">
      <img src="/app-icon.png" width={48} height={48} alt="Loading" className="h-12 w-12 animate-pulse" />
    </div>
  );
}
