// An address-echo service on 127.0.0.1 for the benchmarks: the app's public-address lookups ask it
// (CORVESSA_IP_ECHO_URL, honoured in development runs) and get an answer at once, as a user's
// lookups do. Without it a run without outside network retries its lookups for their whole
// budget, and that retrying would be measured as the app's idle cost.
import http from 'node:http';

export async function startIpEcho(ip = '203.0.113.7') {
  const server = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ ip }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, stop: () => new Promise((r) => server.close(r)) };
}
