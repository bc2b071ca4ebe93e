import { AnimatePresence, motion } from 'motion/react';
import { AuthLayout } from '../../auth/AuthLayout';
import { LoginForm } from '../../auth/LoginForm';
import { RegisterForm } from '../../auth/RegisterForm';
import { ResetPasswordForm } from '../../auth/ResetPasswordForm';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { StartupView, User } from '../../init/types';

type SignInStep = Extract<StartupView, 'login' | 'register' | 'reset'>;

const EASE = [0.16, 1, 0.3, 1] as const;

/** The signed-out views: one form at a time with its footer link. */
export function SignInView({
  view,
  onNavigate,
  onSignedIn,
}: {
  view: SignInStep;
  onNavigate: (view: SignInStep) => void;
  onSignedIn: (user: User) => void;
}) {
  const { t } = useLanguage();
  const footer =
    view === 'login'
      ? { text: t('no_account'), link: t('create_account'), target: 'register' as const }
      : view === 'register'
        ? { text: t('have_account'), link: t('sign_in'), target: 'login' as const }
        : { text: t('remember_password'), link: t('back_to_login'), target: 'login' as const };

  return (
    <div className="h-full w-full" data-view={view}>
      <AuthLayout
        footer={
          <>
            {footer.text}{' '}
            <button type="button" onClick={() => onNavigate(footer.target)} className="font-medium text-primary hover:underline">
              {footer.link}
            </button>
          </>
        }
      >
        <AnimatePresence mode="wait" initial={false}>
          <motion.div
            key={view}
            initial={{ opacity: 0, y: 12 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: -12 }}
            transition={{ duration: 0.3, ease: EASE }}
          >
            {view === 'login' && <LoginForm onSuccess={onSignedIn} onForgotPassword={() => onNavigate('reset')} />}
            {view === 'register' && <RegisterForm onSuccess={onSignedIn} />}
            {view === 'reset' && <ResetPasswordForm onBackToLogin={() => onNavigate('login')} />}
          </motion.div>
        </AnimatePresence>
      </AuthLayout>
    </div>
  );
}
