// OpenID provider for the sign-in tests and scripts/try, on 127.0.0.1 only.
// Usage: node server.mjs <ready file>
// Listens on a port of the system's choosing and, once it listens, writes that port (a line of
// digits) into the ready file, whole at once. Logs in the test user without a form and grants
// every requested scope (offline_access included), so a browser stand-in that only follows
// redirects completes a sign-in. The client is a native one: its redirect URI on localhost may
// name any port, so the program's configured callback port is the one that counts.
import fs from 'node:fs';
import http from 'node:http';
import Provider from 'oidc-provider';

const readyFile = process.argv[2];
if (!readyFile) {
  console.error('usage: node server.mjs <ready file>');
  process.exit(2);
}

const configuration = {
  clients: [{
    client_id: 'zyq-desktop',
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    redirect_uris: ['http://localhost/callback'],
  }],
  routes: {
    authorization: '/connect/authorize',
    token: '/connect/token',
    userinfo: '/connect/userinfo',
    revocation: '/connect/revocation',
  },
  scopes: ['openid', 'profile', 'webapi', 'offline_access'],
  claims: { openid: ['sub'], profile: ['name'] },
  findAccount: async (ctx, id) => ({
    accountId: id,
    claims: async () => ({ sub: id, name: 'Test User' }),
  }),
  features: {
    devInteractions: { enabled: false },
    revocation: { enabled: true },
  },
  pkce: { required: () => true },
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  clockTolerance: 0,
  cookies: { keys: ['zyq-test-only'] },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
};

// The issuer names the port, so the provider is made once the port is known; nothing is
// served before the ready file tells anyone where to go.
let provider;
let handler;

const server = http.createServer(async (req, res) => {
  try {
    if (req.url.startsWith('/interaction/')) {
      const details = await provider.interactionDetails(req, res);
      if (details.prompt.name === 'login') {
        await provider.interactionFinished(req, res, { login: { accountId: 'test-user' } },
          { mergeWithLastSubmission: false });
        return;
      }
      const grant = new provider.Grant({
        accountId: details.session.accountId,
        clientId: details.params.client_id,
      });
      grant.addOIDCScope(String(details.params.scope));
      const grantId = await grant.save();
      await provider.interactionFinished(req, res, { consent: { grantId } },
        { mergeWithLastSubmission: true });
      return;
    }
    handler(req, res);
  } catch (err) {
    res.statusCode = 500;
    res.end(String(err));
  }
});

server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  provider = new Provider(`http://127.0.0.1:${port}`, configuration);
  handler = provider.callback();
  const temporary = `${readyFile}.${process.pid}`;
  fs.writeFileSync(temporary, `${port}\n`);
  fs.renameSync(temporary, readyFile);
});
