// OpenID provider for the sign-in tests, on 127.0.0.1 only.
// Usage: node server.mjs <port> <redirect port> <ready file>
// Writes "ready" into the ready file once it listens. Logs in the test user without a form and grants
// every requested scope (offline_access included), so a browser stand-in that only follows
// redirects completes a sign-in.
import fs from 'node:fs';
import http from 'node:http';
import Provider from 'oidc-provider';

const port = Number(process.argv[2]);
const redirectPort = Number(process.argv[3]);
const readyFile = process.argv[4];
const issuer = `http://127.0.0.1:${port}`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'zyq-desktop',
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    redirect_uris: [`http://localhost:${redirectPort}/callback`],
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
});

const handler = provider.callback();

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

server.listen(port, '127.0.0.1', () => {
  fs.writeFileSync(readyFile, 'ready');
});
