// The desktop main view's messages when connecting fails (no proxy core, or another failure the
// native side explains), and their log-copy action. "{program}" stands for the name of this
// program's executable.
import type { Row } from './row';

export const MAIN_VIEW_TEXTS = {
  core_missing_title: ['Proxy core not found', '未找到代理核心', '找不到代理核心', 'プロキシコアが見つかりません', 'Proxykern niet gevonden', 'Proxy-Kern nicht gefunden', 'Cœur proxy introuvable', 'No se encontró el núcleo del proxy', 'Núcleo do proxy não encontrado', 'Ядро прокси не найдено'],
  core_missing_text: [
    'Connecting needs the proxy core mihomo, which does not come with this program. Place an executable named mihomo beside the {program} program, then connect again.',
    '连接需要代理核心 mihomo，本程序不自带。请将名为 mihomo 的可执行文件放在 {program} 程序所在的目录中，然后重新连接。',
    '連線需要代理核心 mihomo，本程式不隨附。請將名為 mihomo 的執行檔放在 {program} 程式所在的目錄中，然後重新連線。',
    '接続にはプロキシコア mihomo が必要ですが、このプログラムには含まれていません。mihomo という名前の実行ファイルを {program} プログラムと同じフォルダーに置いてから、もう一度接続してください。',
    'Verbinden vereist de proxykern mihomo, die niet met dit programma wordt meegeleverd. Plaats een uitvoerbaar bestand met de naam mihomo naast het programma {program} en maak opnieuw verbinding.',
    'Zum Verbinden wird der Proxy-Kern mihomo benötigt, der nicht mit diesem Programm geliefert wird. Lege eine ausführbare Datei namens mihomo neben das Programm {program} und verbinde dich erneut.',
    'La connexion nécessite le cœur proxy mihomo, qui n’est pas fourni avec ce programme. Placez un exécutable nommé mihomo à côté du programme {program}, puis reconnectez-vous.',
    'Para conectar se necesita el núcleo del proxy mihomo, que no viene con este programa. Coloca un ejecutable llamado mihomo junto al programa {program} y vuelve a conectar.',
    'Para conectar é preciso o núcleo do proxy mihomo, que não vem com este programa. Coloque um executável chamado mihomo ao lado do programa {program} e conecte novamente.',
    'Для подключения нужно ядро прокси mihomo, которое не входит в эту программу. Поместите исполняемый файл с именем mihomo рядом с программой {program} и подключитесь снова.',
  ],
  core_missing_dev: [
    'In development runs it also looks for bin/mihomo and build/testbed/core/mihomo in the source tree.',
    '开发运行时，还会在源代码目录中查找 bin/mihomo 和 build/testbed/core/mihomo。',
    '開發執行時，還會在原始碼目錄中尋找 bin/mihomo 和 build/testbed/core/mihomo。',
    '開発時の実行では、ソースツリー内の bin/mihomo と build/testbed/core/mihomo も探します。',
    'Bij ontwikkelruns zoekt het ook naar bin/mihomo en build/testbed/core/mihomo in de broncodemap.',
    'Bei Entwicklungsläufen sucht es außerdem nach bin/mihomo und build/testbed/core/mihomo im Quellbaum.',
    'En développement, il cherche aussi bin/mihomo et build/testbed/core/mihomo dans l’arborescence des sources.',
    'En ejecuciones de desarrollo también busca bin/mihomo y build/testbed/core/mihomo en el árbol de código fuente.',
    'Em execuções de desenvolvimento, também procura bin/mihomo e build/testbed/core/mihomo na árvore de código-fonte.',
    'При запуске из исходников также ищутся bin/mihomo и build/testbed/core/mihomo в дереве исходного кода.',
  ],
  connect_failed_title: ['Couldn’t connect', '连接失败', '連線失敗', '接続できませんでした', 'Kan geen verbinding maken', 'Verbindung fehlgeschlagen', 'Connexion impossible', 'No se pudo conectar', 'Não foi possível conectar', 'Не удалось подключиться'],
  connect_failed_text: [
    'The connection could not be made. This is what went wrong:',
    '无法建立连接，原因如下：',
    '無法建立連線，原因如下：',
    '接続できませんでした。原因は次のとおりです：',
    'De verbinding kon niet worden gemaakt. Dit ging er mis:',
    'Die Verbindung konnte nicht hergestellt werden. Das ist schiefgegangen:',
    'La connexion n’a pas pu être établie. Voici ce qui s’est passé :',
    'No se pudo establecer la conexión. Esto es lo que falló:',
    'Não foi possível estabelecer a conexão. Veja o que deu errado:',
    'Не удалось установить соединение. Вот что пошло не так:',
  ],
  copy_logs: ['Copy logs', '复制日志', '複製日誌', 'ログをコピー', 'Logs kopiëren', 'Protokolle kopieren', 'Copier les journaux', 'Copiar registros', 'Copiar logs', 'Скопировать журнал'],
  logs_copied: ['Copied', '已复制', '已複製', 'コピーしました', 'Gekopieerd', 'Kopiert', 'Copié', 'Copiado', 'Copiado', 'Скопировано'],
} satisfies Record<string, Row>;
