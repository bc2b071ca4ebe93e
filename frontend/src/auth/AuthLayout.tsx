import { useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { WindowTitleBar } from '../components/WindowTitleBar';
import { FlagRain } from './FlagRain';
import { SecureAccessPanel } from './SecureAccessPanel';
import { logFailure } from '../shell/failures';

export function AuthBackground({ variant }: { variant: number }) {
  return variant === 2 ? <FlagRain /> : <SecureAccessPanel />;
}

/** The signed-out layout: the form column, and from 1024 px the animated background pane. */
export function AuthLayout({ children, footer }: { children: ReactNode; footer: ReactNode }) {
  const [variant, setVariant] = useState(3);
  useEffect(() => {
    let alive = true;
    invoke('get_auth_right_ui_variant')
      .then((v) => alive && typeof v === 'number' && setVariant(v))
      .catch(logFailure('reading the sign-in picture variant'));
    return () => {
      alive = false;
    };
  }, []);
  return (
    <div className="relative flex h-full w-full bg-background" data-testid="sign-in-view">
      <WindowTitleBar />
      <div className="custom-scrollbar flex h-full w-full overflow-y-auto lg:w-1/2">
        <div className="m-auto w-full max-w-md px-8 py-12">
          {children}
          <div className="mt-8 text-center text-sm text-muted-foreground">{footer}</div>
        </div>
      </div>
      <div className="relative hidden h-full w-1/2 overflow-hidden bg-black lg:block" data-testid="auth-background" data-variant={variant}>
        <AuthBackground variant={variant} />
      </div>
    </div>
  );
}
