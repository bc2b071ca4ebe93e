import { useState, type ReactNode } from 'react';
import {
  Bell, Check, ChevronRight, FileText, FolderOpen, Gift, Globe, Headphones, LogOut, Maximize2, Moon, Palette,
  Settings, ShoppingCart, Sun, TrendingUp, User as UserIcon, Zap, type LucideIcon,
} from 'lucide-react';
import { invoke } from '../bridge';
import { daysLeft, formatBytes } from '../account/format';
import { useLanguage } from '../i18n/LanguageProvider';
import type { Language } from '../i18n/languages';
import { useOssConfig } from '../init/OssConfigProvider';
import type { PanelProps } from '../panels/table';
import { SidePanel } from '../panels/SidePanel';
import { useUiScale } from '../scale/UiScaleProvider';
import { useThemeContext } from '../theme/ThemeProvider';
import type { Theme } from '../theme/themes';
import { Button } from '../ui/Button';
import { trafficShare, useDaysLeftText } from './usage';
import type { DictionaryKey } from '../i18n/dictionary';
import { useFailureToast } from '../shell/useFailureToast';

export const LANGUAGE_CHOICES: { code: Language; label: string; flag: string }[] = [
  { code: 'en', label: 'English', flag: '🇺🇸' },
  { code: 'zh-CN', label: '中文 (简体)', flag: '🇨🇳' },
  { code: 'zh-TW', label: '中文 (繁體)', flag: '🇨🇳' },
  { code: 'jp', label: '日本語', flag: '🇯🇵' },
  { code: 'nl', label: 'Nederlands', flag: '🇳🇱' },
  { code: 'de', label: 'Deutsch', flag: '🇩🇪' },
  { code: 'fr', label: 'Français', flag: '🇫🇷' },
  { code: 'es', label: 'Español', flag: '🇪🇸' },
  { code: 'pt', label: 'Português', flag: '🇵🇹' },
  { code: 'ru', label: 'Русский', flag: '🇷🇺' },
];

export const SCALE_STEPS = [0.5, 0.65, 0.8, 0.9, 1, 1.1, 1.25];

type ListName = 'theme' | 'language' | 'scale' | null;

interface Service {
  id: string;
  labelKey: DictionaryKey;
  icon: LucideIcon;
  view?: string;
}

const SERVICES: Service[] = [
  { id: 'shop', labelKey: 'shop_title', icon: ShoppingCart, view: 'shop' },
  { id: 'traffic-log', labelKey: 'traffic_log', icon: TrendingUp, view: 'traffic-log' },
  { id: 'orders', labelKey: 'orders', icon: FileText, view: 'orders' },
  { id: 'support', labelKey: 'support_chat', icon: Headphones },
  { id: 'invite', labelKey: 'my_invites', icon: Gift, view: 'invite' },
  { id: 'notices', labelKey: 'notices', icon: Bell, view: 'notices' },
];

function Row({ icon: Icon, title, sub, right, open, onClick, testId }: { icon: LucideIcon; title: string; sub: ReactNode; right?: ReactNode; open: boolean; onClick: () => void; testId: string }) {
  return (
    <button type="button" onClick={onClick} data-testid={testId} aria-expanded={open} className="flex w-full items-center gap-3 rounded-xl bg-muted/40 px-4 py-3 text-left hover:bg-muted/70">
      <Icon className="h-5 w-5 shrink-0 text-primary" />
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-medium text-foreground">{title}</span>
        <span className="flex items-center gap-1 truncate text-xs text-muted-foreground">{sub}</span>
      </span>
      {right}
      <ChevronRight className={`h-4 w-4 text-muted-foreground transition-transform ${open ? 'rotate-90' : ''}`} />
    </button>
  );
}

function ThemeEntry({ theme, current, onPick }: { theme: Theme; current: boolean; onPick: () => void }) {
  const swatch = (v: string, outline = false) => (
    <span className={`h-4 w-4 rounded-full ${outline ? 'ring-1 ring-foreground/30' : ''}`} style={{ background: `hsl(${v})` }} />
  );
  return (
    <button type="button" onClick={onPick} data-theme-id={theme.id} className={`flex items-center gap-2 rounded-lg px-3 py-2 text-left text-xs ${current ? 'bg-primary/15 text-primary' : 'text-foreground hover:bg-muted/60'}`}>
      {swatch(theme.colors.background, true)}
      {swatch(theme.colors.primary)}
      {swatch(theme.colors.accent)}
      <span className="min-w-0 flex-1 truncate">{theme.name}</span>
      {current && <Check className="h-3.5 w-3.5" />}
    </button>
  );
}

/** The account, its usage, the account services and the page's own settings. */
export function SettingsPanel({ user, onClose, onLogout, onViewChange, onSupport }: PanelProps) {
  const { t, language, setLanguage } = useLanguage();
  const fail = useFailureToast();
  const { theme, themes, themeIndex, setThemeIndex, isDark } = useThemeContext();
  const uiScale = useUiScale();
  const { config } = useOssConfig();
  const [open, setOpen] = useState<ListName>(null);
  const daysText = useDaysLeftText();

  const used = (user?.upload_traffic ?? 0) + (user?.download_traffic ?? 0);
  const total = user?.transfer_enable ?? 0;
  const services = SERVICES.filter((s) => s.id !== 'support' || config?.uiControl?.showSupport !== false);
  // Opening the language or the scale list closes the two others; the theme list closes the language list.
  const toggle = (name: Exclude<ListName, null>) => setOpen((cur) => (cur === name ? null : name));
  const currentLanguage = LANGUAGE_CHOICES.find((l) => l.code === language) ?? LANGUAGE_CHOICES[0];
  const percent = uiScale ? Math.round(uiScale.scale * 100) : 100;

  const themeGroup = (type: 'dark' | 'light') => (
    <div className="grid grid-cols-2 gap-1">
      {themes.map((th, i) =>
        th.type === type ? (
          <ThemeEntry
            key={th.id}
            theme={th}
            current={i === themeIndex}
            onPick={() => {
              setThemeIndex(i);
              setOpen(null);
            }}
          />
        ) : null,
      )}
    </div>
  );

  return (
    <SidePanel id="settings" icon={Settings} title={t('settings')} onClose={onClose}>
      <div className="space-y-5 p-5">
        <div className="flex items-center gap-3" data-testid="settings-account">
          <span className="flex h-11 w-11 items-center justify-center rounded-full bg-primary/15 text-primary">
            <UserIcon className="h-5 w-5" />
          </span>
          <div className="min-w-0">
            <div className="truncate text-sm font-semibold text-foreground">{user?.email ?? t('not_logged_in')}</div>
            <span className="mt-1 inline-flex items-center gap-1 rounded-full bg-accent/15 px-2 py-0.5 text-[11px] text-accent">
              <Zap className="h-3 w-3" />
              {user?.plan_name || 'Free'}
            </span>
          </div>
        </div>

        {user && (
          <div className="rounded-xl bg-muted/40 p-4" data-testid="settings-traffic">
            <div className="flex justify-between text-xs text-muted-foreground">
              <span>{t('traffic_usage')}</span>
              <span className="text-foreground">
                {formatBytes(used)} / {formatBytes(total)}
              </span>
            </div>
            <div className="mt-2 h-2 overflow-hidden rounded-full bg-background/60">
              <div className="h-full rounded-full bg-gradient-to-r from-primary to-accent" style={{ width: `${trafficShare(used, total)}%` }} />
            </div>
            <div className="mt-2 flex justify-between text-xs text-muted-foreground">
              <span>
                {t('remaining_label')}: {formatBytes(Math.max(0, total - used))}
              </span>
              <span>
                {t('expires')}: {daysText(daysLeft(user.expired_at))}
              </span>
            </div>
          </div>
        )}

        <div>
          <h3 className="mb-2 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t('account_services')}</h3>
          <div className="grid grid-cols-3 gap-2" data-testid="settings-services">
            {services.map((s) => {
              const Icon = s.icon;
              return (
                <button
                  key={s.id}
                  type="button"
                  data-service={s.id}
                  onClick={() => (s.view ? onViewChange(s.view) : onSupport())}
                  className="group relative flex h-[90px] flex-col items-center justify-center gap-2 rounded-xl bg-muted/40 text-foreground hover:bg-muted/70"
                >
                  <Icon className="h-5 w-5 text-primary" />
                  <span className="text-xs">{t(s.labelKey)}</span>
                  <ChevronRight className="absolute top-2 right-2 h-3 w-3 opacity-0 group-hover:opacity-60" />
                </button>
              );
            })}
          </div>
        </div>

        <div className="space-y-2">
          <h3 className="mb-2 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t('general')}</h3>
          <Row
            icon={Palette}
            testId="settings-theme"
            title={t('theme')}
            sub={
              <>
                {isDark ? <Moon className="h-3 w-3" /> : <Sun className="h-3 w-3" />}
                {theme.name}
              </>
            }
            right={
              <span className="flex gap-1">
                <span className="h-3 w-3 rounded-full" style={{ background: `hsl(${theme.colors.primary})` }} />
                <span className="h-3 w-3 rounded-full" style={{ background: `hsl(${theme.colors.accent})` }} />
              </span>
            }
            open={open === 'theme'}
            onClick={() => toggle('theme')}
          />
          {open === 'theme' && (
            <div className="custom-scrollbar max-h-[400px] space-y-2 overflow-y-auto rounded-xl bg-muted/30 p-2" data-testid="theme-list">
              <div className="flex items-center gap-1 px-1 text-xs text-muted-foreground">
                <Moon className="h-3 w-3" /> {t('dark_themes')}
              </div>
              {themeGroup('dark')}
              <div className="flex items-center gap-1 px-1 text-xs text-muted-foreground">
                <Sun className="h-3 w-3" /> {t('light_themes')}
              </div>
              {themeGroup('light')}
            </div>
          )}

          <Row icon={Globe} testId="settings-language" title={t('language')} sub={currentLanguage.label} open={open === 'language'} onClick={() => toggle('language')} />
          {open === 'language' && (
            <div className="custom-scrollbar max-h-[300px] overflow-y-auto rounded-xl bg-muted/30 p-2" data-testid="language-list">
              {LANGUAGE_CHOICES.map((l) => (
                <button
                  key={l.code}
                  type="button"
                  data-language={l.code}
                  onClick={() => {
                    setLanguage(l.code);
                    setOpen(null);
                  }}
                  className={`flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-sm ${l.code === language ? 'bg-primary/15 text-primary' : 'text-foreground hover:bg-muted/60'}`}
                >
                  <span>{l.flag}</span>
                  <span className="flex-1">{l.label}</span>
                  {l.code === language && <span className="h-2 w-2 rounded-full bg-primary" />}
                </button>
              ))}
            </div>
          )}

          {uiScale && (
            <>
              <Row
                icon={Maximize2}
                testId="settings-scale"
                title={t('ui_scale')}
                sub={uiScale.isAuto ? `${t('scale_auto')} (${percent}%)` : `${percent}%`}
                open={open === 'scale'}
                onClick={() => toggle('scale')}
              />
              {open === 'scale' && (
                <div className="rounded-xl bg-muted/30 p-2" data-testid="scale-list">
                  <button
                    type="button"
                    data-scale="auto"
                    onClick={() => {
                      uiScale.setAutoScale();
                      setOpen(null);
                    }}
                    className="flex w-full items-center rounded-lg px-3 py-2 text-left text-sm text-foreground hover:bg-muted/60"
                  >
                    <span className="flex-1">{t('scale_fit')}</span>
                    {uiScale.isAuto && <Check className="h-4 w-4 text-primary" />}
                  </button>
                  <div className="my-1 h-px bg-border/60" />
                  {SCALE_STEPS.map((step) => {
                    const marked = !uiScale.isAuto && Math.abs(uiScale.scale - step) < 0.01;
                    return (
                      <button
                        key={step}
                        type="button"
                        data-scale={step}
                        onClick={() => {
                          uiScale.setScale(step);
                          setOpen(null);
                        }}
                        className={`flex w-full items-center rounded-lg px-3 py-2 text-left text-sm ${marked ? 'bg-primary/15 text-primary' : 'text-foreground hover:bg-muted/60'}`}
                      >
                        <span className="flex-1">{Math.round(step * 100)}%</span>
                        {marked && <Check className="h-4 w-4" />}
                      </button>
                    );
                  })}
                </div>
              )}
            </>
          )}

          <Button variant="secondary" className="w-full" data-testid="open-cache" onClick={() => void invoke('open_cache_dir').catch(fail('err_operation_failed'))}>
            <FolderOpen className="h-4 w-4" />
            {t('open_cache')}
          </Button>
          <Button variant="destructive" className="w-full" data-testid="sign-out" onClick={onLogout}>
            <LogOut className="h-4 w-4" />
            {t('sign_out')}
          </Button>
        </div>
      </div>
    </SidePanel>
  );
}
