import { OssConfigProvider } from '../../init/OssConfigProvider';
import { SubscriptionProvider } from '../../init/subscription';
import { useAppInit } from '../../init/useAppInit';
import { useLanguage } from '../../i18n/LanguageProvider';
import { ToastProvider } from '../../shell/toast';
import { DictionaryInitErrorView, DictionaryLoadingView, VariantPlaceholder } from '../StartupFallbacks';

/** The phone variant's root; its tabbed screens mount into the placeholders. */
export default function MobileApp() {
  return (
    <OssConfigProvider>
      <ToastProvider>
        <MobileRoot />
      </ToastProvider>
    </OssConfigProvider>
  );
}

function MobileRoot() {
  const init = useAppInit();
  const { t } = useLanguage();
  if (init.view === 'loading') return <DictionaryLoadingView iconSize={48} />;
  if (init.view === 'init_error') return <DictionaryInitErrorView error={init.initError} onRetry={init.retry} />;
  if (init.view === 'app') {
    return (
      <SubscriptionProvider>
        <VariantPlaceholder testId="main-view" label={t('nav_home')} />
      </SubscriptionProvider>
    );
  }
  return <VariantPlaceholder testId="sign-in-view" label={t('sign_in')} />;
}
