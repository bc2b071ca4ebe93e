// The real app under Xvfb: the phone-platform commands, the pairing commands that need no
// server, and the own `vpn` plugin, each through the bridge, with their log lines. Nothing here
// starts a pairing server or a LAN scan (the scan's time-out argument is refused before any
// probe).
import { assert, assertEqual, runChecks, waitFor } from './harness.mjs';

await runChecks('pairing, mobile and plugin commands through the bridge', [
  ['page loads from app://', (app) => app.waitForPage()],
  [
    'the plugin announces itself on stderr before the logger starts',
    async (app) => {
      const out = app.output();
      const at = ['init() called', 'setup() called', 'Desktop target, using stub implementation'].map((t) =>
        out.indexOf(`[vpn-plugin] ${t}\n`),
      );
      assert(at.every((i) => i >= 0), `missing plugin notices: ${out}`);
      assert(at[0] < at[1] && at[1] < at[2], `notices out of order: ${at}`);
      assert(at[2] < out.indexOf('Logger initialized, log_dir: "'), 'plugin set up after the logger');
    },
  ],
  [
    'plugin commands: answers, refusals and exact names',
    async (app) => {
      const start = await app.invoke('plugin:vpn|startVpn');
      assertEqual([start.status, start.body], [400, 'E2002: VPN service only available on Android']);
      const info = await app.invoke('plugin:vpn|getPlatformInfo');
      assertEqual([info.status, info.body], [
        200,
        '{"isTablet":false,"isTv":false,"osName":"linux","osVersion":"unknown","platformType":"desktop"}',
      ]);
      const proxies = await app.invoke('plugin:vpn|getProxiesInfo');
      assertEqual(proxies.body, '{"proxies":"[]"}');
      const bad = await app.invoke('plugin:vpn|setConfig', { content: 5 });
      assertEqual(bad.status, 400);
      assert(bad.body.includes('"content"') && bad.body.includes('plugin:vpn|setConfig'), bad.body);
      for (const name of ['plugin:vpn|startvpn', 'plugin:vpn|start', 'plugin:vpn|start_vpn']) {
        const r = await app.invoke(name);
        assertEqual([r.status, r.body], [400, `command ${name} not found`], name);
      }
      const msgs = await waitFor('the plugin log lines', async () => {
        const m = app.logMessages();
        return m.includes('getProxiesInfo command invoked (desktop stub)') ? m : null;
      });
      assertEqual(msgs.filter((m) => m === 'startVpn command invoked (desktop stub)').length, 1);
      assert(!msgs.includes('getPlatformInfo command invoked (desktop stub)'), 'a debug line was written');
      assert(!msgs.includes('setConfig command invoked (desktop stub)'), 'a refused call was logged');
      assert(!msgs.includes('VPN plugin initialized (desktop stub)'), 'the setup event reached the log');
      const line = app.logLines().find((l) => l.fields?.message === 'startVpn command invoked (desktop stub)');
      assertEqual([line.level, line.target], ['INFO', 'vpn_plugin']);
    },
  ],
  [
    'mobile commands: desktop values and the 3003 refusal',
    async (app) => {
      const battery = await app.invoke('get_battery_status');
      assertEqual(battery.body, '{"level":100,"isCharging":false,"isLowPowerMode":false,"isIgnoringBatteryOptimization":false}');
      const r = await app.invoke('set_allowed_apps', { apps: ['org.example'] });
      assertEqual(r.status, 400);
      const err = JSON.parse(r.body);
      assertEqual([err.code, err.category], ['E3003', 'runtime']);
      assert(err.message.endsWith(': Per-app proxy is only available on Android'), err.message);
      await waitFor('the setter log line', async () =>
        app.logMessages().includes('Setting allowed apps: ["org.example"]'),
      );
    },
  ],
  [
    'pairing commands without a running service',
    async (app) => {
      assertEqual((await app.invoke('get_pairing_status')).body, 'null');
      assertEqual((await app.invoke('stop_pairing_service')).body, 'null');
      const poll = await app.invoke('poll_pairing_result');
      assertEqual([poll.status, poll.body], [400, '无活动的配对会话']);
      const scan = await app.invoke('scan_for_tv', { timeoutMs: -1 });
      assertEqual(scan.status, 400);
      assert(scan.body.includes('"timeoutMs"') && scan.body.includes('scan_for_tv'), scan.body);
      assert(!app.logMessages().some((m) => m.startsWith('扫描网段')), 'a refused scan started');
    },
  ],
]);
