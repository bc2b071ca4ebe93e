import { OssConfigProvider } from '../../init/OssConfigProvider';
import { SubscriptionProvider } from '../../init/subscription';
import { useAppInit } from '../../init/useAppInit';
import { useLanguage } from '../../i18n/LanguageProvider';
import { ToastProvider } from '../../shell/toast';
import { DictionaryInitErrorView, DictionaryLoadingView, VariantPlaceholder } from '../StartupFallbacks';

/** The television variant's root; its stage mounts into the placeholders. */
export default function TVApp() {
  return (
    <OssConfigProvider>
      <ToastProvider>
        <TVRoot />
      </ToastProvider>
    </OssConfigProvider>
  );
}

function TVRoot() {
  const init = useAppInit();
  const { t } = useLanguage();
  if (init.view === 'loading') return <DictionaryLoadingView iconSize={72} />;
  if (init.view === 'init_error') return <DictionaryInitErrorView error={init.initError} onRetry={init.retry} autoFocus />;
  if (init.view === 'app') {
    return (
      <SubscriptionProvider>
        <VariantPlaceholder testId="main-view" label={t('home')} />
      </SubscriptionProvider>
    );
  }
  return <VariantPlaceholder testId="sign-in-view" label={t('login_to_continue')} />;
}
