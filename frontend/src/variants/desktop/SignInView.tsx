import { ShieldCheck } from 'lucide-react';
import { appConfig } from '../../appConfig';
import { WindowTitleBar } from '../../components/WindowTitleBar';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useOssConfig } from '../../init/OssConfigProvider';
import type { StartupView } from '../../init/types';

type SignInStep = Extract<StartupView, 'login' | 'register' | 'reset'>;

const TITLES: Record<SignInStep, { title: string; subtitle: string }> = {
  login: { title: 'welcome_back', subtitle: 'sign_in_subtitle' },
  register: { title: 'create_account_title', subtitle: 'register_subtitle' },
  reset: { title: 'reset_password_title', subtitle: 'reset_password_subtitle' },
};

/**
 * The signed-out layout: the form column on the left and a branded pane on the
 * right on wide windows. The forms themselves mount into the form slot.
 */
export function SignInView({ view, onNavigate }: { view: SignInStep; onNavigate: (view: SignInStep) => void }) {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  const subtitle = view === 'login' && config?.appDescription ? config.appDescription : t(TITLES[view].subtitle);

  const footer =
    view === 'login'
      ? { text: t('no_account'), link: t('create_account'), target: 'register' as const }
      : view === 'register'
        ? { text: t('have_account'), link: t('sign_in'), target: 'login' as const }
        : { text: t('remember_password'), link: t('back_to_login'), target: 'login' as const };

  return (
    <div className="relative flex h-full w-full bg-background" data-testid="sign-in-view" data-view={view}>
      <WindowTitleBar />
      <div className="flex h-full w-full items-center justify-center px-8 lg:w-1/2">
        <div className="w-full max-w-md">
          <div className="mb-8 flex items-center gap-2.5">
            <img src="/app-icon.png" width={32} height={32} alt="" className="h-8 w-8 rounded-lg" />
            <span className="text-lg font-semibold tracking-tight">{appConfig.displayName}</span>
          </div>
          <h1 className="text-2xl font-semibold tracking-tight">{t(TITLES[view].title)}</h1>
          <p className="mt-1.5 text-sm text-muted-foreground">{subtitle}</p>
          <div className="mt-8 min-h-40" data-testid="sign-in-form-slot" />
          {view === 'login' && (
            <button type="button" className="text-sm text-primary hover:underline" onClick={() => onNavigate('reset')}>
              {t('forgot_password')}
            </button>
          )}
          <p className="mt-6 text-center text-sm text-muted-foreground">
            {footer.text}{' '}
            <button type="button" onClick={() => onNavigate(footer.target)} className="font-medium text-primary hover:underline">
              {footer.link}
            </button>
          </p>
        </div>
      </div>
      <div className="relative hidden h-full w-1/2 overflow-hidden bg-black lg:block">
        <div className="absolute -top-[10%] -left-[10%] h-80 w-80 rounded-full bg-primary opacity-40 blur-[120px]" />
        <div className="absolute -right-[10%] -bottom-[10%] h-80 w-80 rounded-full bg-accent opacity-35 blur-[120px]" />
        <div className="relative flex h-full flex-col items-center justify-center gap-5 text-center text-white">
          <div className="flex h-20 w-20 items-center justify-center rounded-2xl border border-white/15 bg-white/5 shadow-[0_0_40px_hsl(var(--primary)/0.45)]">
            <ShieldCheck className="h-10 w-10 text-primary" />
          </div>
          <div>
            <h2 className="text-2xl font-semibold">Secure Access</h2>
            <p className="mt-2 text-sm text-white/60">Your privacy, protected on every network.</p>
          </div>
        </div>
      </div>
    </div>
  );
}
